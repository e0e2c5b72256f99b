#!/usr/bin/env python3
"""Writes hello.8xk, the made-up TI-83 Plus application that the README
converts: a Flash file header followed by a few Intel HEX records."""

import pathlib


def hex_record(address, record_type, data):
    body = bytes([len(data), address >> 8, address & 0xFF, record_type]) + data
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper() + "\r\n"


def main():
    code = bytes(range(0x10, 0x40))  # stand-in bytes, not a real program
    records = "".join(hex_record(0x4000 + offset, 0x00, code[offset:offset + 16])
                      for offset in range(0, len(code), 16))
    records += hex_record(0x0000, 0x01, b"")  # end of file
    data = records.encode("ascii")

    header = bytearray(78)
    header[0:8] = b"**TIFL**"
    header[8:10] = bytes([0x01, 0x00])                # format version
    header[12:16] = bytes([0x22, 0x12, 0x20, 0x26])   # revised 22 Dec 2026: day, month, year in BCD
    name = b"HELLO"
    header[16] = len(name)
    header[17:17 + len(name)] = name
    header[48] = 0x73                                 # TI-83 Plus
    header[49] = 0x24                                 # application
    header[74:78] = len(data).to_bytes(4, "little")

    target = pathlib.Path(__file__).with_name("hello.8xk")
    target.write_bytes(bytes(header) + data)


if __name__ == "__main__":
    main()
