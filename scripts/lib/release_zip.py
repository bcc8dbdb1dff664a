#!/usr/bin/env python3
"""Writes a zip archive that is the same bytes whenever its inputs are.

usage: release_zip.py ARCHIVE EPOCH FOLDER NAME=PATH[:text[:KEY=VALUE]]...

Every NAME is stored under FOLDER/ in the archive, in sorted order, dated
EPOCH (seconds since 1970, UTC; zip keeps two-second steps from 1980 on),
with the same permissions. A `text` entry gets Windows line endings, and
KEY replaced by VALUE. SHA256SUMS, the checksum of every other entry in the
format sha256sum -c reads, is added among them.
"""
import hashlib
import sys
import time
import zipfile


def entry(argument):
    name, _, rest = argument.partition("=")
    parts = rest.split(":", 2)
    path = parts[0]
    with open(path, "rb") as f:
        data = f.read()
    if len(parts) > 1 and parts[1] == "text":
        if len(parts) > 2:
            key, _, value = parts[2].partition("=")
            data = data.replace(key.encode(), value.encode())
        data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    return name, data


def main(archive, epoch, folder, arguments):
    stamp = time.gmtime(max(int(epoch), 315532800))[:6]
    entries = sorted(entry(argument) for argument in arguments)
    sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name) for name, data in entries)
    entries = sorted(entries + [("SHA256SUMS", sums.encode())])
    with zipfile.ZipFile(archive, "w") as z:
        for name, data in entries:
            info = zipfile.ZipInfo("%s/%s" % (folder, name), date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = 0o644 << 16
            z.writestr(info, data, compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:])
