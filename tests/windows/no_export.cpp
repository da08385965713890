// A library named as the cipher's that exports something else: binding it
// must fail with 453, at the cipher call.
extern "C" __declspec(dllexport) int NotVorlix() {
    return 0;
}
