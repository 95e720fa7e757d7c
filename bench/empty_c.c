/*
 * The reference for static_bench.sh: an empty C program, which loads the C
 * library and nothing else.
 */
int main(void) { return 0; }
