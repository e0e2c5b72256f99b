/* The floor for flashmorph's start-up: the same job in the least a
 * program can do, in C, linked statically. It opens BASE.8xk, writes
 * BASE.73k in place (no temporary, no rename, no signal handlers, no
 * streams), patches the three header bytes as the first block passes and
 * zero-fills a short input. Only for the benchmark.
 *
 *   cc -O2 -static bench/floor.c -o floor && ./floor BASE */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

enum { block_size = 65536, minimum_size = 49 };

int main(int argc, char **argv)
{
    static char block[block_size + minimum_size];
    char input_name[4096], output_name[4096];
    size_t length;
    long position = 0;
    ssize_t got;
    int input, output;

    if (argc != 2 || (length = strlen(argv[1])) + 5 > sizeof input_name)
        return 2;
    memcpy(input_name, argv[1], length);
    memcpy(input_name + length, ".8xk", 5);
    memcpy(output_name, argv[1], length);
    memcpy(output_name + length, ".73k", 5);
    if ((input = open(input_name, O_RDONLY)) < 0)
        return 1;
    if ((output = open(output_name, O_WRONLY | O_CREAT | O_TRUNC, 0666)) < 0)
        return 1;
    for (;;) {
        got = read(input, block, block_size);
        if (got < 0)
            return 1;
        if (position == 0) {
            if (got < minimum_size) {
                memset(block + got, 0, minimum_size - got);
                got = minimum_size;
            }
            block[12] = 0x08;
            block[15] = 0x01;
            block[48] = 0x74;
        }
        if (got == 0)
            break;
        if (write(output, block, got) != got)
            return 1;
        position += got;
        if (got < block_size)
            break;
    }
    return close(output) == 0 && close(input) == 0 ? 0 : 1;
}
