#!/usr/bin/env python3
"""What a TI-73 application made from an input must hold, for the Python
tests and, as a script, for the shell checks:

    python3 tests/expected_conversion.py INPUT OUTPUT

writes it to OUTPUT. Written from the file layout, not from the program:
the input unchanged but for the calculator type at 48 (the TI-73's), the
revision date's day at 12 and its year at 15, zero-filled up to offset 48
when the input is shorter."""

import sys

MINIMUM_SIZE = 49


def expected_conversion(data):
    output = bytearray(data)
    if len(output) < MINIMUM_SIZE:
        output.extend(bytes(MINIMUM_SIZE - len(output)))
    output[12] = 0x08
    output[15] = 0x01
    output[48] = 0x74
    return bytes(output)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as source, open(sys.argv[2], "wb") as target:
        target.write(expected_conversion(source.read()))
