"""Adds transformation properties to the primary item of a HEIF file.

usage: add_transform.py IN OUT irot=ANGLE [imir=AXIS]

heif-enc writes no transformations; this inserts 'irot' (ANGLE x 90 degrees
anticlockwise) and optionally 'imir' (AXIS 0: vertical axis, 1: horizontal)
into the item property container, associates them with the primary item
(essential, in the order given) and moves the item locations that point
behind the metadata box by the bytes inserted (ISO/IEC 23008-12, 6.5.10 and
6.5.12; ISO/IEC 14496-12, 8.11.3)."""
import struct
import sys


def boxes(data, start, end):
    pos = start
    while pos < end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield pos, size, kind.decode("latin-1")
        pos += size


def main():
    src, dst, props = sys.argv[1], sys.argv[2], sys.argv[3:]
    data = bytearray(open(src, "rb").read())
    top = {k: (p, s) for p, s, k in boxes(data, 0, len(data))}
    meta_pos, meta_size = top["meta"]
    inner = {k: (p, s) for p, s, k in boxes(data, meta_pos + 12, meta_pos + meta_size)}
    primary = struct.unpack(">H", data[inner["pitm"][0] + 12:inner["pitm"][0] + 14])[0]
    iprp_pos, iprp_size = inner["iprp"]
    sub = {k: (p, s) for p, s, k in boxes(data, iprp_pos + 8, iprp_pos + iprp_size)}
    ipco_pos, ipco_size = sub["ipco"]
    count = sum(1 for _ in boxes(data, ipco_pos + 8, ipco_pos + ipco_size))
    new_props = b""
    for p in props:
        name, value = p.split("=")
        new_props += struct.pack(">I4sB", 9, name.encode(), int(value))
    ipma_pos, ipma_size = sub["ipma"]
    version, flags = data[ipma_pos + 8], int.from_bytes(data[ipma_pos + 9:ipma_pos + 12], "big")
    assert not flags & 1 and count + len(props) < 128
    entries = struct.unpack(">I", data[ipma_pos + 12:ipma_pos + 16])[0]
    pos = ipma_pos + 16
    insert_at = None
    for _ in range(entries):
        item = struct.unpack(">I" if version >= 1 else ">H", data[pos:pos + (4 if version >= 1 else 2)])[0]
        pos += 4 if version >= 1 else 2
        n = data[pos]
        if item == primary:
            data[pos] = n + len(props)
            insert_at = pos + 1 + n
        pos += 1 + n
    assoc = bytes(0x80 | (count + 1 + i) for i in range(len(props)))
    grow = len(new_props) + len(assoc)
    # Insert from the back so earlier offsets stay valid.
    data[insert_at:insert_at] = assoc
    data[ipco_pos + ipco_size:ipco_pos + ipco_size] = new_props
    # ipma follows ipco inside iprp: it moved by the properties inserted.
    for pos, extra in ((ipma_pos + len(new_props), len(assoc)), (ipco_pos, len(new_props)), (iprp_pos, grow), (meta_pos, grow)):
        size = struct.unpack(">I", data[pos:pos + 4])[0]
        data[pos:pos + 4] = struct.pack(">I", size + extra)
    # Item locations behind the metadata box move by grow.
    iloc_pos = inner["iloc"][0] + (grow if inner["iloc"][0] > ipco_pos else 0)
    v = data[iloc_pos + 8]
    sizes = data[iloc_pos + 12], data[iloc_pos + 13]
    off_size, len_size, base_size, idx_size = sizes[0] >> 4, sizes[0] & 15, sizes[1] >> 4, sizes[1] & 15
    pos = iloc_pos + 14
    n_items = struct.unpack(">H" if v < 2 else ">I", data[pos:pos + (2 if v < 2 else 4)])[0]
    pos += 2 if v < 2 else 4
    meta_end = meta_pos + meta_size

    def read(n, at):
        return int.from_bytes(data[at:at + n], "big") if n else 0

    def write(n, at, value):
        data[at:at + n] = value.to_bytes(n, "big")

    for _ in range(n_items):
        pos += 2 if v < 2 else 4
        method = 0
        if v >= 1:
            method = struct.unpack(">H", data[pos:pos + 2])[0] & 15
            pos += 2
        pos += 2
        base = read(base_size, pos)
        if method == 0 and base_size and base >= meta_end:
            write(base_size, pos, base + grow)
        base_pos = pos
        pos += base_size
        extents = struct.unpack(">H", data[pos:pos + 2])[0]
        pos += 2
        for _ in range(extents):
            if v >= 1 and idx_size:
                pos += idx_size
            off = read(off_size, pos)
            if method == 0 and not read(base_size, base_pos) and off >= meta_end:
                write(off_size, pos, off + grow)
            pos += off_size + len_size
    open(dst, "wb").write(bytes(data))


main()
