#!/usr/bin/env python3
"""Writes a seed for zd_fuzz_model_check: a complete whisper model file of width 1 (one head, one
layer of each kind), every weight zero. It passes the model check, and at 175 KB it is small
enough for libFuzzer to mutate every part of it: header, filters, vocabulary, tensor table."""
import os
import struct
import sys

STATE, LAYERS, VOCAB, MELS, FFT_BINS = 1, 1, 51865, 80, 201


def i32(v):
    return struct.pack('<i', v)


def model():
    out = bytearray(struct.pack('<I', 0x67676d6c))
    for v in (VOCAB, 1500, STATE, 1, LAYERS, 448, STATE, 1, LAYERS, MELS, 1):  # ftype 1: 16-bit
        out += i32(v)
    out += i32(MELS) + i32(FFT_BINS) + bytes(MELS * FFT_BINS * 4)
    out += i32(2) + i32(1) + b'a' + i32(0)  # two tokens, the second empty
    n = STATE
    tensors = [("encoder.positional_embedding", [n, 1500], True), ("encoder.conv1.weight", [3, MELS, n], False),
               ("encoder.conv1.bias", [1, n], True), ("encoder.conv2.weight", [3, n, n], False),
               ("encoder.conv2.bias", [1, n], True)]
    tensors += [(f"encoder.blocks.{i}.t{k}", [n], True) for i in range(LAYERS) for k in range(15)]
    tensors += [("encoder.ln_post.weight", [n], True), ("encoder.ln_post.bias", [n], True),
                ("decoder.positional_embedding", [n, 448], True),
                ("decoder.token_embedding.weight", [n, VOCAB], False)]
    tensors += [(f"decoder.blocks.{i}.t{k}", [n], True) for i in range(LAYERS) for k in range(24)]
    tensors += [("decoder.ln.weight", [n], True), ("decoder.ln.bias", [n], True)]
    for name, ne, f32 in tensors:
        encoded = name.encode()
        out += i32(len(ne)) + i32(len(encoded)) + i32(0 if f32 else 1)
        for d in ne:
            out += i32(d)
        out += encoded
        count = 1
        for d in ne:
            count *= d
        out += bytes(count * (4 if f32 else 2))
    return bytes(out)


if __name__ == '__main__':
    folder = sys.argv[1] if len(sys.argv) > 1 else '.'
    os.makedirs(folder, exist_ok=True)
    data = model()
    with open(os.path.join(folder, 'model-width1.bin'), 'wb') as f:
        f.write(data)
    with open(os.path.join(folder, 'model-header.bin'), 'wb') as f:
        f.write(data[:200])
