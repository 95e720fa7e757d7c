/*
 * One request's work on the small query, for an instruction count:
 * building a store, splitting «name=%93%fa%96%7b&x=a+b» and destroying the
 * store. Under callgrind,
 *
 *   valgrind --tool=callgrind --toggle-collect=SplitSmallQuery build/default/bench/devide_count
 *
 * counts only what SplitSmallQuery runs: the second request, after a first
 * one has bound the library's calls and warmed the allocator.
 */
#include <cstdio>
#include <cstring>

#include "formgate.h"

__attribute__((noinline)) int Request(char* query, int size)
{
    CgiBase store;
    int n = store.Devide(query, size, '&');
    const char* x = store.Get(1);
    return n + (x ? x[0] : 0);
}

extern "C" __attribute__((noinline)) int SplitSmallQuery(char* query, int size)
{
    return Request(query, size);
}

int main()
{
    char query[] = "name=%93%fa%96%7b&x=a+b";
    const int size = static_cast<int>(std::strlen(query));
    int sum = Request(query, size);
    sum += SplitSmallQuery(query, size);
    std::printf("%d\n", sum);
    return 0;
}
