/*
 * The floor of a C++ CGI program: a process that links the C++ standard
 * library and does nothing. process_bench.sh times the examples beside it.
 */
int main() { return 0; }
