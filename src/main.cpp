#include <cstdio>

int main()
{
    std::puts("wrenfold 3.2.5");
    return 0;
}
