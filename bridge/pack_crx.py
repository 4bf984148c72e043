#!/usr/bin/env python3
"""Packs the extension's zip as a CRX3 file signed with KEY, the form in which
Chromium installs an extension from the machine's external-extension folder.
The key only fixes the extension's id (the manifest carries its public half, and
an unpacked copy has the same id); what a page may do is decided in lzbridge.

Usage: pack_crx.py KEY.pem EXTENSION.zip OUT.crx"""
import hashlib
import struct
import subprocess
import sys


def varint(number):
    out = bytearray()
    while True:
        byte = number & 0x7F
        number >>= 7
        out.append(byte | (0x80 if number else 0))
        if not number:
            return bytes(out)


def field(number, payload):
    # A length-delimited protobuf field.
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def main():
    key, archive, out = sys.argv[1:4]
    public = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"], check=True,
                            capture_output=True).stdout
    content = open(archive, "rb").read()
    # SignedData { crx_id = 1 }: the first 16 bytes of the public key's SHA-256.
    signed_data = field(1, hashlib.sha256(public).digest()[:16])
    message = b"CRX3 SignedData\x00" + struct.pack("<I", len(signed_data)) + signed_data + content
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=message, check=True,
                               capture_output=True).stdout
    # CrxFileHeader { sha256_with_rsa = 2 (AsymmetricKeyProof { public_key = 1, signature = 2 }),
    # signed_header_data = 10000 }
    header = field(2, field(1, public) + field(2, signature)) + field(10000, signed_data)
    with open(out, "wb") as crx:
        crx.write(b"Cr24" + struct.pack("<II", 3, len(header)) + header + content)


main()
