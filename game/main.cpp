// Program entry of quorvane.
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argv;
    if (argc >= 1) {
        std::fprintf(stderr, "usage: quorvane [--headless] [--seconds N] [--root DIR] [options]\n");
        return 2;
    }
    return 0;
}
