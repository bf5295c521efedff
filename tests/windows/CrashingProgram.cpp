// Writes through a null pointer: under Wine this must end with a failing exit
// code, never hang on a crash dialog or exit 0 (see scripts/wine-session).
int main() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
