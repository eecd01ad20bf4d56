// Intentionally empty: this module is what a loadable object costs with the
// shim's compile and link settings and no code of ours at all.
