/* A shared object that is no TOLVANE module: it has none of the entry points. */
int tolvane_test_unrelated_function(void) { return 42; }
