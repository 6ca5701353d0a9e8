"""Drives as 1.44 MB FAT12 disk images, made and read back on the host.

DOSBox mounts an image with its own FAT driver, so the drive behaves as a
DOS disk does: no "." and ".." in the root, directories of size 0, a
volume label only when one is written, and every attribute bit kept. A
host folder mount cannot give those. Names are 8.3 in upper case; times
are the DOS packed form (date in the high 16 bits).
"""
import struct

SECTOR = 512
SECTORS = 2880
FAT_SECTORS = 9
ROOT_ENTRIES = 224
ROOT_SECTORS = ROOT_ENTRIES * 32 // SECTOR
END = 0xFFF


class Layout:
    """Where the parts of an image lie, from its reserved sectors. Each
    drive of a session gets a different count: DOSBox 0.74 keeps one
    cache of a FAT sector for all its FAT drives, keyed by the sector's
    number, so two images whose FATs lie at the same sectors would read
    each other's cluster chains."""

    def __init__(self, reserved):
        self.reserved = reserved
        self.fat = reserved
        self.root = reserved + 2 * FAT_SECTORS
        self.data = self.root + ROOT_SECTORS
        self.clusters = SECTORS - self.data


class ImageFull(Exception):
    pass


# Upper case as DOS folds names: a to z and the accented letters of code
# page 437 that have a capital.
_UPPER = {0x81: 0x9A, 0x82: 0x90, 0x84: 0x8E, 0x86: 0x8F, 0x87: 0x80, 0x91: 0x92, 0x94: 0x99, 0xA4: 0xA5}


def dos_upper(text):
    out = bytearray()
    for b in text.encode('cp437'):
        out.append(b - 32 if 0x61 <= b <= 0x7A else _UPPER.get(b, b))
    return out.decode('cp437')


def split_name(name):
    """The 11-byte directory name of an 8.3 name, as bytes."""
    if name in ('.', '..'):
        return name.encode('ascii').ljust(11, b' ')
    base, _, ext = name.partition('.')
    if not base or len(base) > 8 or len(ext) > 3:
        raise ValueError('not an 8.3 name: ' + name)
    return base.encode('cp437').ljust(8, b' ') + ext.encode('cp437').ljust(3, b' ')


def join_name(raw):
    base = raw[:8].rstrip(b' ').decode('cp437')
    ext = raw[8:11].rstrip(b' ').decode('cp437')
    return base + ('.' + ext if ext else '')


class Node:
    def __init__(self, name, attr, time, data=b''):
        self.name, self.attr, self.time, self.data = name, attr, time, data
        self.children = []   # creation order: the order DOS finds them in
        self.cluster = 0

    def is_dir(self):
        return bool(self.attr & 0x10)

    def child(self, name):
        for c in self.children:
            if c.name == name:
                return c
        return None


class Image:
    def __init__(self, label=None, label_time=0, reserved=1):
        self.layout = Layout(reserved)
        self.root = Node('', 0x10, 0)
        self.label = label
        self.label_time = label_time

    def _walk(self, parts, make_time=None):
        node = self.root
        for part in parts:
            nxt = node.child(part)
            if nxt is None:
                if make_time is None:
                    raise KeyError(part)
                nxt = Node(part, 0x10, make_time)
                node.children.append(nxt)
            node = nxt
        return node

    @staticmethod
    def parts(path):
        """The parts of "C:\\DIR\\FILE.TXT" behind the drive, upper case."""
        p = path.replace('/', '\\')
        if len(p) >= 2 and p[1] == ':':
            p = p[2:]
        return [dos_upper(x) for x in p.split('\\') if x]

    def add_dir(self, path, attr=0x10, time=0, parent_time=0):
        parts = self.parts(path)
        parent = self._walk(parts[:-1], parent_time)
        node = parent.child(parts[-1])
        if node is None:
            node = Node(parts[-1], attr | 0x10, time)
            parent.children.append(node)
        else:
            node.attr, node.time = attr | 0x10, time
        return node

    def add_file(self, path, data, attr=0x20, time=0, parent_time=0):
        parts = self.parts(path)
        parent = self._walk(parts[:-1], parent_time)
        node = parent.child(parts[-1])
        if node is None:
            node = Node(parts[-1], attr & ~0x10, time, data)
            parent.children.append(node)
        else:
            node.attr, node.time, node.data = attr & ~0x10, time, data
        return node

    # ---- writing the image -------------------------------------------
    def build(self):
        lay = self.layout
        CLUSTERS = lay.clusters
        fat = [0xFF0, 0xFFF] + [0] * CLUSTERS
        data = bytearray(CLUSTERS * SECTOR)
        next_free = [2]

        def allocate(n):
            first = 0
            prev = 0
            for _ in range(n):
                c = next_free[0]
                if c >= CLUSTERS + 2:
                    raise ImageFull()
                next_free[0] += 1
                if prev:
                    fat[prev] = c
                else:
                    first = c
                fat[c] = END
                prev = c
            return first

        def write_chain(first, payload):
            c = first
            for off in range(0, len(payload), SECTOR):
                chunk = payload[off:off + SECTOR]
                data[(c - 2) * SECTOR:(c - 2) * SECTOR + len(chunk)] = chunk
                c = fat[c]

        def entry(raw_name, attr, time, cluster, size):
            return struct.pack('<11sB10sHHHI', raw_name, attr, b'\0' * 10, time & 0xFFFF, time >> 16,
                               cluster, size)

        def allocate_tree(node):
            # Every directory and file gets its clusters before any entry
            # is written, so that entries can name them.
            for c in node.children:
                if c.is_dir():
                    entries = len(c.children) + 3  # ".", ".." and the end mark
                    c.cluster = allocate((entries * 32 + SECTOR - 1) // SECTOR)
                    allocate_tree(c)
                elif c.data:
                    c.cluster = allocate((len(c.data) + SECTOR - 1) // SECTOR)
                    write_chain(c.cluster, c.data)

        def entries_of(node, parent):
            out = b''
            if node is self.root:
                if self.label:
                    raw = self.label.encode('cp437')[:11].ljust(11, b' ')
                    out += entry(raw, 0x08, self.label_time, 0, 0)
            else:
                out += entry(split_name('.'), 0x10, node.time, node.cluster, 0)
                out += entry(split_name('..'), 0x10, node.time, 0 if parent is self.root else parent.cluster, 0)
            for c in node.children:
                out += entry(split_name(c.name), c.attr, c.time, c.cluster, 0 if c.is_dir() else len(c.data))
            return out

        allocate_tree(self.root)
        root_entries = entries_of(self.root, None)
        if len(root_entries) > ROOT_ENTRIES * 32:
            raise ImageFull()
        stack = [self.root]
        while stack:
            n = stack.pop()
            for c in n.children:
                if c.is_dir():
                    stack.append(c)
                    write_chain(c.cluster, entries_of(c, n))

        image = bytearray(SECTORS * SECTOR)
        label11 = (self.label or 'NO NAME').encode('cp437')[:11].ljust(11, b' ')
        boot = struct.pack('<3s8sHBHBHHBHHHIIBBBI11s8s', b'\xEB\x3C\x90', b'KESTOTST', SECTOR, 1, lay.reserved, 2,
                           ROOT_ENTRIES, SECTORS, 0xF0, FAT_SECTORS, 18, 2, 0, 0, 0, 0, 0x29, 0x4B455354,
                           label11, b'FAT12   ')
        image[0:len(boot)] = boot
        image[510:512] = b'\x55\xAA'
        packed = bytearray(FAT_SECTORS * SECTOR)
        if len(fat) % 2:
            fat.append(0)  # the last cluster of an odd count is packed too
        for i in range(0, len(fat) - 1, 2):
            a, b = fat[i], fat[i + 1]
            off = i * 3 // 2
            if off + 2 < len(packed):
                packed[off] = a & 0xFF
                packed[off + 1] = ((a >> 8) & 0x0F) | ((b & 0x0F) << 4)
                packed[off + 2] = b >> 4
        for k in range(2):
            start = (lay.fat + k * FAT_SECTORS) * SECTOR
            image[start:start + len(packed)] = packed
        root_start = lay.root * SECTOR
        image[root_start:root_start + len(root_entries)] = root_entries
        image[lay.data * SECTOR:] = data
        return bytes(image)


def read(image):
    """The files of an image: {"DIR\\FILE.TXT": (attr, time, bytes)} and
    the directories with (attr, time, None); the label as (label or None)."""
    lay = Layout(struct.unpack('<H', image[14:16])[0])
    fat_bytes = image[lay.fat * SECTOR:(lay.fat + FAT_SECTORS) * SECTOR]

    def fat(c):
        off = c * 3 // 2
        v = fat_bytes[off] | (fat_bytes[off + 1] << 8)
        return v >> 4 if c & 1 else v & 0xFFF

    def chain(first, size=None):
        out = bytearray()
        c = first
        seen = 0
        while 2 <= c < 0xFF8 and seen <= lay.clusters:
            start = (lay.data + c - 2) * SECTOR
            out += image[start:start + SECTOR]
            c = fat(c)
            seen += 1
        return bytes(out if size is None else out[:size])

    found = {}
    label = [None]

    def walk(raw, prefix, is_root):
        for i in range(0, len(raw), 32):
            e = raw[i:i + 32]
            if len(e) < 32 or e[0] == 0:
                break
            if e[0] == 0xE5:
                continue
            name_raw, attr, _, t, d, cluster, size = struct.unpack('<11sB10sHHHI', e)
            if attr == 0x0F:
                continue
            if attr & 0x08:
                if is_root:
                    label[0] = name_raw.rstrip(b' ').decode('cp437')
                continue
            name = join_name(name_raw)
            if name in ('.', '..'):
                continue
            path = prefix + name
            time = (d << 16) | t
            if attr & 0x10:
                found[path] = (attr, time, None)
                walk(chain(cluster), path + '\\', False)
            else:
                found[path] = (attr, time, chain(cluster, size))

    root_start = lay.root * SECTOR
    walk(image[root_start:root_start + ROOT_SECTORS * SECTOR], '', True)
    return found, label[0]
