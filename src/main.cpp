/*
 * Hands the command line to lumora_main() and returns its exit code.
 */
#include "app/main.h"

int main(int argc, char **argv)
{
    return lumora_main(argc, argv);
}
