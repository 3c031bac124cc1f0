#!/usr/bin/env python3
"""Records sent again after each restart, read from the relay's journal.

    diario_reenvios.py <journal> [<byte offset>]

The journal of qvnrele has one line per forwarded chunk, "C<n> > <hex>" or
"C<n> < <hex>". The chunks of each connection and direction are joined in
order, and every data record unit of a plain session (the code "SFP", one
digit and the 12-digit record number) is taken in the order of the
connections. A record whose number is not above the highest number already
seen starts or continues a restart; the restart ends with the first record
above it. Prints one line:

    restarts=<n> resent=<total> max=<most in one restart> records=<units seen>

Only the part of the journal from the byte offset on is read (the lines of
one transfer).
"""
import re
import sys

# The unit's code "SFP", the digit and the 12-digit record number.
SFP = re.compile(rb"SFP[0-9]([0-9]{12})")


def reenvios(lineas):
    flujos = {}
    orden = []
    for linea in lineas:
        partes = linea.split(b" ", 2)
        if len(partes) != 3 or not partes[0].startswith(b"C") or partes[1] not in (b">", b"<"):
            continue
        clave = (int(partes[0][1:]), partes[1])
        if clave not in flujos:
            flujos[clave] = bytearray()
            orden.append(clave)
        flujos[clave] += bytes.fromhex(partes[2].strip().decode())
    reinicios, total, maximo, registros = 0, 0, 0, 0
    mayor = -1
    actual = 0
    en_reinicio = False
    for clave in sorted(orden):
        for m in SFP.finditer(flujos[clave]):
            numero = int(m.group(1))
            registros += 1
            if numero <= mayor:
                if not en_reinicio:
                    reinicios += 1
                    en_reinicio = True
                    actual = 0
                actual += 1
                total += 1
                maximo = max(maximo, actual)
            else:
                en_reinicio = False
                mayor = numero
    return reinicios, total, maximo, registros


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 1
    desde = int(sys.argv[2]) if len(sys.argv) == 3 else 0
    with open(sys.argv[1], "rb") as f:
        f.seek(desde)
        r = reenvios(f)
    print("restarts=%d resent=%d max=%d records=%d" % r)
    return 0


if __name__ == "__main__":
    sys.exit(main())
