// A model library built for another kernel release: it references a release
// marker that this kernel does not define, so loading it must fail.
extern "C" void This_File_Was_Compiled_With_Kestrom_Release_11_0(void);

[[gnu::used]] static void (*const Refs_Release_Specific_Funcs[])(void) = {
    &This_File_Was_Compiled_With_Kestrom_Release_11_0};

extern "C" __attribute__((visibility("default"))) void old_model(void) {}
