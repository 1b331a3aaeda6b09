# `make package`: Debian packages from CPack, under /usr.
#   kestrom      the runners, kernels, model libraries, shell completions
#                and the SDK
#   kestrom-mpi  MPI's plugin, the one part that needs OpenMPI, so that
#                kestrom installs and starts without it
# Their dependencies come from dpkg-shlibdeps over what they hold.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrom)
set(CPACK_PACKAGE_VENDOR "The Kestrom developers")
set(CPACK_PACKAGE_CONTACT "The Kestrom developers <kestrom@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Discrete-event network simulator with GPRS core-network models")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kestrom mpi)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The kernels are the package's own: dpkg-shlibdeps finds them there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_KESTROM_PACKAGE_NAME kestrom)
set(CPACK_DEBIAN_KESTROM_DESCRIPTION
    "The kestrom runner, its two kernel generations, the GPRS model libraries,
 the shell completions, and the SDK for model libraries of your own.")
set(CPACK_DEBIAN_MPI_PACKAGE_NAME kestrom-mpi)
set(CPACK_DEBIAN_MPI_PACKAGE_DEPENDS "kestrom (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_MPI_DESCRIPTION
    "The plugin kestrom loads when an MPI launcher starts it as one of
 several ranks.")
include(CPack)
