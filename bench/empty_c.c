/*
 * The floor of a C program: an empty program, which loads the C library and
 * nothing else. process_bench.sh times the statically linked examples beside
 * it.
 */
int main(void) { return 0; }
