// The Gb interface's layers as a capture carries them: GMM and SM messages
// (3GPP TS 24.008) with their mandatory information elements, SNDCP's
// unacknowledged data (TS 44.065), LLC UI frames with their FCS (TS
// 44.064), BSSGP's UL- and DL-UNITDATA with the TLLI (TS 48.018) and NS's
// NS-UNITDATA (TS 48.016), which UDP carries.
#ifndef KESTROM_RUNNER_GB_ENCODING_HPP
#define KESTROM_RUNNER_GB_ENCODING_HPP

#include <cstdint>
#include <string>
#include <string_view>

namespace ksrun::gb {

// The network's code, for the routing area and the IMSIs: three digits of
// MCC, two or three of MNC.
struct Plmn {
  std::string mcc = "001";
  std::string mnc = "01";
};

// A routing area identification (TS 24.008 10.5.5.15), six octets.
std::string routing_area(const Plmn& plmn, uint16_t lac, uint8_t rac);
// A mobile identity (10.5.1.4) holding an IMSI's digits, with its length.
std::string imsi_identity(std::string_view digits);

// The 24-bit FCS of an LLC frame, over `frame`, as the frame ends with it.
uint32_t llc_fcs(std::string_view frame);
// An LLC UI frame, its FCS over header and information (protected mode).
std::string llc_ui(unsigned sapi, bool downlink, unsigned nu, std::string_view info);
inline constexpr unsigned kSapiGmm = 1;  // GMM and SM
inline constexpr unsigned kSapiData = 3;

// An SN-UNITDATA PDU, first and only segment, no compression.
std::string sndcp_unitdata(unsigned nsapi, unsigned npdu, std::string_view npdu_bytes);

// BSSGP UL-UNITDATA (with the cell identifier) or DL-UNITDATA (with a PDU
// lifetime) carrying `llc`.
std::string bssgp_unitdata(bool downlink, uint32_t tlli, bool signalling,
                           const std::string& routing_area, std::string_view llc);
std::string ns_unitdata(uint16_t bvci, std::string_view sdu);

// GMM messages (protocol discriminator 8).
std::string attach_request(std::string_view imsi_digits, const std::string& routing_area);
std::string attach_accept(uint32_t ptmsi, const std::string& routing_area);
std::string attach_complete();
std::string attach_reject(unsigned gmm_cause);
std::string detach_request();  // the mobile's, a GPRS detach
std::string detach_accept();   // the network's, to the mobile's detach

// SM messages (protocol discriminator 10), of transaction 0, which the
// mobile starts.
std::string activate_request(unsigned nsapi);
std::string activate_accept();
std::string activate_reject(unsigned sm_cause);
std::string deactivate_request(unsigned sm_cause);
std::string deactivate_accept();
inline constexpr unsigned kSmCauseRegularDeactivation = 36;

}  // namespace ksrun::gb

#endif
