// A loadable module for the loader tests: one entry point beside its resource table.
extern "C" __attribute__((visibility("default"))) int FixtureAnswer() { return 42; }
