"""A reader of the VBA project in an Excel file, written from the formats' documentation.

It shares no code with the writer (office/): the zip through Python's zipfile,
then the compound file (every directory entry as stored, free ones too), the
compressed containers and the dir stream's records, each read here.
"""

import struct
import zipfile

FREE, STORAGE, STREAM, ROOT = 0, 1, 2, 5
NOSTREAM = 0xFFFFFFFF
END_OF_CHAIN = 0xFFFFFFFE


class FormatError(Exception):
    pass


class DirectoryEntry:
    def __init__(self, index, raw):
        self.index = index
        self.raw = raw
        name_length, = struct.unpack("<H", raw[64:66])
        self.name = raw[:max(name_length - 2, 0)].decode("utf-16-le", "replace")
        self.type = raw[66]
        self.color = raw[67]
        self.left, self.right, self.child = struct.unpack("<III", raw[68:80])
        self.start, self.size = struct.unpack("<IQ", raw[116:128])


class CompoundFile:
    def __init__(self, data):
        self.data = data
        if data[:8] != bytes.fromhex("D0CF11E0A1B11AE1"):
            raise FormatError("no compound file signature")
        major, = struct.unpack("<H", data[26:28])
        shift, mini_shift = struct.unpack("<HH", data[30:34])
        if (major, shift, mini_shift) != (3, 9, 6):
            raise FormatError("not a version 3 file of 512-byte sectors and 64-byte mini sectors")
        (fat_count, self.directory_start, _, self.mini_cutoff, mini_fat_start, mini_fat_count,
         difat_start, difat_count) = struct.unpack("<IIIIIIII", data[44:76])
        fat_sectors = list(struct.unpack("<109I", data[76:512]))
        sector = difat_start
        for _ in range(difat_count):
            words = struct.unpack("<128I", self.sector(sector))
            fat_sectors += words[:127]
            sector = words[127]
        self.fat = []
        for sector in fat_sectors[:fat_count]:
            self.fat += struct.unpack("<128I", self.sector(sector))
        directory = self.chain_bytes(self.directory_start)
        self.entries = [DirectoryEntry(i, directory[at:at + 128])
                        for i, at in enumerate(range(0, len(directory), 128))]
        root = self.entries[0]
        self.mini_stream = self.chain_bytes(root.start)[:root.size]
        mini_fat = self.chain_bytes(mini_fat_start) if mini_fat_count else b""
        self.mini_fat = list(struct.unpack("<%dI" % (len(mini_fat) // 4), mini_fat))

    def sector(self, number):
        at = 512 + number * 512
        if at + 512 > len(self.data):
            raise FormatError("sector %d lies beyond the file" % number)
        return self.data[at:at + 512]

    def chain(self, start, table):
        seen = []
        while start != END_OF_CHAIN:
            if start >= len(table) or len(seen) > len(table):
                raise FormatError("a broken sector chain")
            seen.append(start)
            start = table[start]
        return seen

    def chain_bytes(self, start):
        return b"".join(self.sector(s) for s in self.chain(start, self.fat))

    def children(self, entry):
        """The entries of a storage, by a walk of its sibling tree."""
        found, pending = [], [entry.child]
        while pending:
            index = pending.pop()
            if index == NOSTREAM:
                continue
            if index >= len(self.entries) or len(found) > len(self.entries):
                raise FormatError("a broken sibling tree under %s" % entry.name)
            node = self.entries[index]
            found.append(node)
            pending += [node.left, node.right]
        return found

    def paths(self):
        """{"PROJECT": entry, "VBA": entry, "VBA/dir": entry, ...}."""
        out, pending = {}, [("", self.entries[0])]
        while pending:
            prefix, storage = pending.pop()
            for node in self.children(storage):
                path = prefix + node.name
                out[path] = node
                if node.type == STORAGE:
                    pending.append((path + "/", node))
        return out

    def stream(self, path):
        entry = self.paths()[path]
        if entry.size < self.mini_cutoff:
            sectors = self.chain(entry.start, self.mini_fat)
            data = b"".join(self.mini_stream[s * 64:s * 64 + 64] for s in sectors)
        else:
            data = self.chain_bytes(entry.start)
        return data[:entry.size]


def decompress(container):
    """A compressed container: a signature byte 1, then chunks of up to 4096 bytes each."""
    if not container or container[0] != 1:
        raise FormatError("no compressed container signature")
    out = bytearray()
    at = 1
    while at < len(container):
        header, = struct.unpack("<H", container[at:at + 2])
        size = (header & 0x0FFF) + 3
        if (header >> 12) & 7 != 3:
            raise FormatError("a chunk without its signature")
        chunk_end = min(at + size, len(container))
        at += 2
        start = len(out)
        if not header & 0x8000:
            out += container[at:at + 4096]
            at += 4096
            continue
        while at < chunk_end:
            flags = container[at]
            at += 1
            for bit in range(8):
                if at >= chunk_end:
                    break
                if not flags & (1 << bit):
                    out.append(container[at])
                    at += 1
                    continue
                token, = struct.unpack("<H", container[at:at + 2])
                at += 2
                done = len(out) - start
                bits = max((done - 1).bit_length(), 4)
                length = (token & (0xFFFF >> bits)) + 3
                offset = (token >> (16 - bits)) + 1
                if offset > done:
                    raise FormatError("a copy token reaches before its chunk")
                for _ in range(length):
                    out.append(out[-offset])
    return bytes(out)


# Records whose id is followed by 4 reserved bytes and no size field; the
# PROJECTVERSION record's size field says 4 while 6 bytes follow it.
RESERVED_ONLY = {0x0010, 0x0021, 0x0022, 0x0025, 0x0028, 0x002B}
PROJECTVERSION = 0x0009


def dir_records(data):
    """[(id, data)] of the dir stream; for the reserved-only records data is those 4 bytes."""
    records, at = [], 0
    while at < len(data):
        if at + 6 > len(data):
            raise FormatError("the dir stream ends inside a record header")
        ident, size = struct.unpack("<HI", data[at:at + 6])
        if ident in RESERVED_ONLY:
            records.append((ident, data[at + 2:at + 6]))
            at += 6
            continue
        if ident == PROJECTVERSION:
            records.append((ident, data[at + 2:at + 12]))
            at += 12
            continue
        if at + 6 + size > len(data):
            raise FormatError("record 0x%04X runs past the end of the dir stream" % ident)
        records.append((ident, data[at + 6:at + 6 + size]))
        at += 6 + size
    return records


class ExcelFile:
    """The package's parts and its VBA project's compound file."""

    def __init__(self, path):
        with zipfile.ZipFile(path) as package:
            self.parts = {name: package.read(name) for name in package.namelist()}
        self.project = CompoundFile(self.parts["xl/vbaProject.bin"])
