// The object that the scale sweep copies into many files: one exported
// function, as a small library that a busy host holds loaded has.
extern "C" __attribute__((visibility("default"))) int bench_sweep_object(int x) { return x + 1; }
