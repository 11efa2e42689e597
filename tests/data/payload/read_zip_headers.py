# Prints what Python's zipfile reads from an archive, one JSON object per line.
import hashlib, json, sys, zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    bad = archive.testzip()
    for info in archive.infolist():
        data = archive.read(info)
        print(json.dumps({
            'name': info.filename,
            'flags': info.flag_bits,
            'method': info.compress_type,
            'external': info.external_attr,
            'madeBy': info.create_version,
            'needed': info.extract_version,
            'system': info.create_system,
            'dateTime': list(info.date_time),
            'crc': info.CRC,
            'size': info.file_size,
            'compressedSize': info.compress_size,
            'offset': info.header_offset,
            'extra': info.extra.hex(),
            'comment': info.comment.hex(),
            'sha256': hashlib.sha256(data).hexdigest(),
        }))
    print(json.dumps({'testzip': bad, 'comment': archive.comment.hex()}))
