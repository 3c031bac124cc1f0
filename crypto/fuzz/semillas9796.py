#!/usr/bin/env python3
"""Writes the seed corpus of the ISO/IEC 9796-1 fuzz target
(firma9796_fuzz.cpp) into corpus/firma9796: valid signatures of 20- and
32-byte digests and of the longest message each key allows, made with the
keys of claves9796.h by the standard's construction, and mutations of them
(a flipped bit, a changed or shorter message, n - s, s >= n, refused
lengths, a modulus from the input), and big-number cases (the keys'
moduli with a base above and below them). Run: python3 semillas9796.py"""
import os
import re

AQUI = os.path.dirname(os.path.abspath(__file__))
PI = [0xE, 0x3, 0x5, 0x8, 0x9, 0x4, 0x2, 0xF, 0x0, 0xD, 0xB, 0x6, 0x7, 0xA, 0xC, 0x1]


def claves():
    texto = open(os.path.join(AQUI, "claves9796.h")).read()
    bloques = re.findall(r"\{(\d+),((?:\s*\"[0-9A-F]+\")+),\s*\"([0-9A-F]+)\",((?:\s*\"[0-9A-F]+\")+)\}", texto)
    unir = lambda s: int("".join(re.findall(r"\"([0-9A-F]+)\"", s)), 16)
    return [(int(b), unir(n), int(e, 16), unir(d)) for b, n, e, d in bloques]


def sombra(b):
    return PI[b >> 4] << 4 | PI[b & 0xF]


def intermedio(m, r, ks):
    z, t = len(m), (ks - 1 + 15) // 16
    mr = 0
    for i in range(1, t + 1):
        mi = m[z - 1 - (i - 1) % z]
        s = sombra(mi) ^ (r if i == z else 0)
        mr |= (mi | s << 8) << (16 * (i - 1))
    ir = mr & ((1 << (ks - 1)) - 1) | 1 << (ks - 1)
    return ir >> 8 << 8 | (m[-1] & 0xF) << 4 | 0x6


def firma(m, n, d):
    s = pow(intermedio(m, 1, n.bit_length() - 1), d, n)
    return min(s, n - s)


def b128(v):
    return v.to_bytes(128, "big")


def mensaje(z, semilla):
    return bytes((semilla + 37 * i) & 0xFF for i in range(z))


def main():
    dir_corpus = os.path.join(AQUI, "corpus", "firma9796")
    os.makedirs(dir_corpus, exist_ok=True)
    semillas = {}
    for k, (bits, n, e, d) in enumerate(claves()):
        maximo = (n.bit_length() - 1 + 3) // 16
        for z in (20, 32, maximo):
            m = mensaje(z, bits + z)
            s = firma(m, n, d)
            valida = bytes([0, z, *m, k]) + b128(s)
            semillas[f"k{bits}_z{z}"] = valida
            semillas[f"k{bits}_z{z}_abierto"] = bytes([1, z, *m, k]) + b128(intermedio(m, 1, n.bit_length() - 1))
            if z != 20:
                continue
            semillas[f"k{bits}_z{z}_bit"] = bytes([0, z, *m, k]) + b128(s ^ 1 << 300)
            semillas[f"k{bits}_z{z}_otro_mensaje"] = bytes([0, z, m[0] ^ 1, *m[1:], k]) + b128(s)
            semillas[f"k{bits}_z{z}_mas_corto"] = bytes([0, z - 1, *m[:-1], k]) + b128(s)
            semillas[f"k{bits}_z{z}_n_menos_s"] = bytes([0, z, *m, k]) + b128(n - s)
            semillas[f"k{bits}_z{z}_n"] = bytes([0, z, *m, k]) + b128(n)
        m = mensaje(maximo + 1, 3)
        semillas[f"k{bits}_demasiado_largo"] = bytes([1, maximo + 1, *m, k]) + b128(intermedio(m, 1, n.bit_length() - 1))
    bits, n, e, d = claves()[-1]
    m = mensaje(20, 7)
    mod = n.to_bytes((n.bit_length() + 7) // 8, "big")
    exp = e.to_bytes((e.bit_length() + 7) // 8, "big")
    semillas["modulo_de_entrada"] = bytes([2, 20, *m, len(mod) - 1, *mod, len(exp) - 1, *exp]) + b128(firma(m, n, d))
    par = mod[:-1] + bytes([mod[-1] & 0xFE])
    semillas["modulo_par"] = bytes([2, 20, *m, len(par) - 1, *par, len(exp) - 1, *exp]) + b128(firma(m, n, d))
    semillas["longitud_cero"] = bytes([0, 0, 0]) + b128(1)
    semillas["longitud_65"] = bytes([0, 65, *mensaje(65, 1), 0]) + b128(1)
    for bits, n, e, d in claves():
        mod = n.to_bytes((n.bit_length() + 7) // 8, "big")
        for nombre, base in (("menor", n - 12345), ("mayor", (1 << 1024) - 1)):
            b = base.to_bytes(128, "big").lstrip(b"\0")
            semillas[f"aritmetica_k{bits}_{nombre}"] = bytes([3, 2, 1, 0, 1, len(mod) - 1, len(b) - 1, *mod, *b])
    for nombre, datos in semillas.items():
        with open(os.path.join(dir_corpus, nombre), "wb") as f:
            f.write(datos)


if __name__ == "__main__":
    main()
