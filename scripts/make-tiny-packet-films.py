#!/usr/bin/env python3
"""Writes hostile films of many tiny Vorbis or Opus packets.

    make-tiny-packet-films.py KIND SOURCE OUT [--packets N] [--seconds S]
                              [--packet HEX] [--lace none|xiph|ebml]

KIND is one of ogg-vorbis, ogg-opus, mkv-vorbis, mkv-opus, mp4-opus. SOURCE is
a real file made by ffmpeg: an Ogg of the codec (ogg-*, mkv-*: its header
packets are taken as they are) or, for mp4-opus, an Ogg Opus file too. OUT
gets those headers, then N audio packets (default 900000) whose bytes are the
HEX values given (default: alternating 00 and 02 for Vorbis, a short block and
a long one of libvorbis's two modes; 08 for Opus, a 20 ms SILK frame of no
bytes, which a decoder conceals). The film declares S seconds (default 3):
the Ogg pages' last granule, Matroska's Duration, the MP4 track's length.

Matroska packets go one to a SimpleBlock (--lace none) or 255 to a block
laced the Xiph or the EBML way. The MP4 track lists its samples in a sample
table of one size (or, with --size-table or packets of several sizes, a
size each), all in one chunk.
"""
import argparse
import struct
import sys


# ---------------------------------------------------------------- Ogg
def _crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


CRC = _crc_table()


def ogg_crc(data):
    crc = 0
    for b in data:
        crc = ((crc << 8) ^ CRC[((crc >> 24) ^ b) & 0xFF]) & 0xFFFFFFFF
    return crc


def ogg_packets(path, wanted):
    """The first `wanted` packets of the first logical stream of an Ogg file."""
    data = open(path, 'rb').read()
    at, packets, current, serial = 0, [], b'', None
    while at + 27 <= len(data) and len(packets) < wanted:
        if data[at:at + 4] != b'OggS':
            raise SystemExit('%s: not an Ogg page at %d' % (path, at))
        segments = data[at + 26]
        lacing = data[at + 27:at + 27 + segments]
        page_serial = struct.unpack('<I', data[at + 14:at + 18])[0]
        body = at + 27 + segments
        if serial is None:
            serial = page_serial
        for value in lacing:
            if page_serial == serial:
                current += data[body:body + value]
                if value < 255:
                    packets.append(current)
                    current = b''
            body += value
        at = body
    if len(packets) < wanted:
        raise SystemExit('%s: fewer than %d packets' % (path, wanted))
    return packets[:wanted]


def ogg_page(serial, sequence, granule, flags, packets_on_page):
    lacing = b''
    body = b''
    for packet in packets_on_page:
        n = len(packet)
        lacing += b'\xff' * (n // 255) + bytes([n % 255])
        body += packet
    header = struct.pack('<4sBBqIIIB', b'OggS', 0, flags, granule, serial, sequence, 0,
                         len(lacing))
    page = bytearray(header + lacing + body)
    struct.pack_into('<I', page, 22, ogg_crc(page))
    return bytes(page)


def write_ogg(out, headers, packets, granule_end, first_granules):
    """Headers on pages of their own, then the packets up to 255 a page,
    granules rising evenly to `granule_end`."""
    serial = 0x7E57
    pages = []
    seq = 0
    pages.append(ogg_page(serial, seq, 0, 0x02, [headers[0]]))
    seq += 1
    pages.append(ogg_page(serial, seq, 0, 0, headers[1:]))
    seq += 1
    per_page = 255
    count = (len(packets) + per_page - 1) // per_page
    for i in range(count):
        chunk = packets[i * per_page:(i + 1) * per_page]
        last = i == count - 1
        granule = first_granules + (granule_end - first_granules) * (i + 1) // count
        pages.append(ogg_page(serial, seq, granule, 0x04 if last else 0, chunk))
        seq += 1
    out.write(b''.join(pages))


# ---------------------------------------------------------------- Matroska
def ebml_id(value):
    return value.to_bytes((value.bit_length() + 7) // 8, 'big')


def ebml_size(n, width=None):
    if width is None:
        width = 1
        while n >= (1 << (7 * width)) - 1:
            width += 1
    return ((1 << (7 * width)) | n).to_bytes(width, 'big')


def element(eid, payload):
    return ebml_id(eid) + ebml_size(len(payload)) + payload


def uint_el(eid, value):
    return element(eid, value.to_bytes(max(1, (value.bit_length() + 7) // 8), 'big'))


def float_el(eid, value):
    return element(eid, struct.pack('>d', value))


def xiph_sizes(sizes):
    return b''.join(b'\xff' * (n // 255) + bytes([n % 255]) for n in sizes)


def ebml_lace_sizes(sizes):
    out = ebml_size(sizes[0])
    for prev, n in zip(sizes, sizes[1:]):
        diff = n - prev
        width = 1
        while not -(1 << (7 * width - 1)) + 1 <= diff <= (1 << (7 * width - 1)) - 1:
            width += 1
        out += ebml_size(diff + (1 << (7 * width - 1)) - 1, width)
    return out


def write_mkv(out, codec_id, private, rate, channels, packets, seconds, lace, webm):
    header = element(0x1A45DFA3, uint_el(0x4286, 1) + uint_el(0x42F7, 1) +
                     uint_el(0x42F2, 4) + uint_el(0x42F3, 8) +
                     element(0x4282, b'webm' if webm else b'matroska') +
                     uint_el(0x4287, 4) + uint_el(0x4285, 2))
    info = element(0x1549A966, uint_el(0x2AD7B1, 1000000) + float_el(0x4489, seconds * 1000.0) +
                   element(0x4D80, b'tiny') + element(0x5741, b'tiny'))
    audio = element(0xE1, float_el(0xB5, float(rate)) + uint_el(0x9F, channels))
    entry = (uint_el(0xD7, 1) + uint_el(0x73C5, 1) + uint_el(0x83, 2) +
             element(0x86, codec_id) + element(0x63A2, private) + audio)
    tracks = element(0x1654AE6B, element(0xAE, entry))
    clusters = []
    per_block = 1 if lace == 'none' else 255
    blocks_per_cluster = max(1, 65536 // per_block)
    blocks = [packets[i:i + per_block] for i in range(0, len(packets), per_block)]
    total_ms = int(seconds * 1000)
    for c in range(0, len(blocks), blocks_per_cluster):
        group = blocks[c:c + blocks_per_cluster]
        cluster_ms = total_ms * c // max(1, len(blocks))
        body = uint_el(0xE7, cluster_ms)
        for k, frames in enumerate(group):
            rel = min(32767, total_ms * (c + k) // max(1, len(blocks)) - cluster_ms)
            if len(frames) == 1:
                payload = b'\x81' + struct.pack('>hB', rel, 0x80) + frames[0]
            elif lace == 'xiph':
                payload = (b'\x81' + struct.pack('>hB', rel, 0x82) + bytes([len(frames) - 1]) +
                           xiph_sizes([len(f) for f in frames[:-1]]) + b''.join(frames))
            else:
                payload = (b'\x81' + struct.pack('>hB', rel, 0x86) + bytes([len(frames) - 1]) +
                           ebml_lace_sizes([len(f) for f in frames[:-1]]) + b''.join(frames))
            body += element(0xA3, payload)
        clusters.append(element(0x1F43B675, body))
    segment_body = info + tracks + b''.join(clusters)
    out.write(header + element(0x18538067, segment_body))


# ---------------------------------------------------------------- MP4
def box(kind, payload):
    return struct.pack('>I4s', 8 + len(payload), kind) + payload


def full_box(kind, version_flags, payload):
    return box(kind, struct.pack('>I', version_flags) + payload)


def write_mp4_opus(out, opus_head, packets, seconds, size_table):
    channels = opus_head[9]
    pre_skip = struct.unpack('<H', opus_head[10:12])[0]
    input_rate = struct.unpack('<I', opus_head[12:16])[0]
    gain = struct.unpack('<h', opus_head[16:18])[0]
    timescale = 48000
    duration = int(seconds * timescale)
    sizes = [len(p) for p in packets]
    size = sizes[0] if not size_table and all(n == sizes[0] for n in sizes) else 0
    count = len(packets)
    # A delta of 1 would make libavformat read the samples chunk by chunk, as
    # PCM: 2 at least keeps one packet a sample.
    delta = max(2, duration // count)
    dops = box(b'dOps', struct.pack('>BBHIhB', 0, channels, pre_skip, input_rate, gain, 0))
    entry = box(b'Opus', b'\0' * 6 + struct.pack('>H', 1) + b'\0' * 8 +
                struct.pack('>HHHHI', channels, 16, 0, 0, timescale << 16) + dops)
    ftyp = box(b'ftyp', b'isom' + struct.pack('>I', 512) + b'isomiso2opusmp41')
    # The chunk offset is known once moov's size is: moov comes first with a
    # placeholder, then is rewritten.
    def moov(chunk_offset):
        stbl = box(b'stbl',
                   full_box(b'stsd', 0, struct.pack('>I', 1) + entry) +
                   full_box(b'stts', 0, struct.pack('>III', 1, count, delta)) +
                   full_box(b'stsc', 0, struct.pack('>IIII', 1, 1, count, 1)) +
                   full_box(b'stsz', 0, struct.pack('>II', size, count) +
                            (b'' if size else struct.pack('>%dI' % count, *sizes))) +
                   full_box(b'stco', 0, struct.pack('>II', 1, chunk_offset)))
        minf = box(b'minf', full_box(b'smhd', 0, b'\0' * 4) +
                   box(b'dinf', full_box(b'dref', 0, struct.pack('>I', 1) +
                                         full_box(b'url ', 1, b''))) + stbl)
        mdia = box(b'mdia',
                   full_box(b'mdhd', 0, struct.pack('>IIIIHH', 0, 0, timescale, duration,
                                                    0x55C4, 0)) +
                   full_box(b'hdlr', 0, b'\0' * 4 + b'soun' + b'\0' * 12 + b'tiny\0') + minf)
        matrix = struct.pack('>9I', 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
        tkhd = full_box(b'tkhd', 3, struct.pack('>IIIII', 0, 0, 1, 0, duration) + b'\0' * 8 +
                        struct.pack('>hhhH', 0, 0, 0x100, 0) + matrix + struct.pack('>II', 0, 0))
        mvhd = full_box(b'mvhd', 0, struct.pack('>IIII', 0, 0, timescale, duration) +
                        struct.pack('>IH', 0x10000, 0x100) + b'\0' * 10 + matrix + b'\0' * 24 +
                        struct.pack('>I', 2))
        return box(b'moov', mvhd + box(b'trak', tkhd + mdia))
    head = len(ftyp) + len(moov(0)) + 8
    mdat = struct.pack('>I4s', 8 + sum(sizes), b'mdat')
    out.write(ftyp + moov(head) + mdat + b''.join(packets))


# ---------------------------------------------------------------- main
def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('kind', choices=['ogg-vorbis', 'ogg-opus', 'mkv-vorbis', 'mkv-opus',
                                         'webm-opus', 'mp4-opus'])
    parser.add_argument('source')
    parser.add_argument('out')
    parser.add_argument('--packets', type=int, default=900000)
    parser.add_argument('--seconds', type=float, default=3.0)
    parser.add_argument('--packet', action='append', default=None,
                        help='the bytes of a packet, in hex; several alternate')
    parser.add_argument('--size-table', action='store_true',
                        help='mp4: list every sample\'s size, even when all are one')
    parser.add_argument('--lace', choices=['none', 'xiph', 'ebml'], default='none')
    args = parser.parse_args()
    vorbis = args.kind.endswith('vorbis')
    values = args.packet or (['00', '02'] if vorbis else ['08'])
    kinds = [bytes.fromhex(v) for v in values]
    packets = [kinds[i % len(kinds)] for i in range(args.packets)]
    headers = ogg_packets(args.source, 3 if vorbis else 2)
    if vorbis:
        channels = headers[0][11]
        rate = struct.unpack('<I', headers[0][12:16])[0]
    else:
        channels = headers[0][9]
        rate = 48000
    with open(args.out, 'wb') as out:
        if args.kind.startswith('ogg'):
            write_ogg(out, headers, packets, int(args.seconds * rate), 0)
        elif args.kind == 'mp4-opus':
            write_mp4_opus(out, headers[0], packets, args.seconds, args.size_table)
        else:
            if vorbis:
                private = (b'\x02' + xiph_sizes([len(headers[0]), len(headers[1])]) +
                           b''.join(headers))
                codec = b'A_VORBIS'
            else:
                private = headers[0]
                codec = b'A_OPUS'
            write_mkv(out, codec, private, rate, channels, packets, args.seconds, args.lace,
                      args.kind.startswith('webm'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
