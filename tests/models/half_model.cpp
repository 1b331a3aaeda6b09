// A model library that exports the entry function of "half_model" but none
// of its life-cycle functions.
extern "C" __attribute__((visibility("default"))) void half_model(void) {}
