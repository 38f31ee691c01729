// A module for the loader's test: one exported function.
extern "C" __declspec(dllexport) int qse_test_answer() {
    return 42;
}
