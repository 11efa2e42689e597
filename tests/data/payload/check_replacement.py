import json, sys
raw = open(sys.argv[1], 'rb').read()
d = json.loads(raw.decode('utf-8'))  # strict: the file itself must be valid UTF-8
got = [r['v'] for r in d['records']]
want = [bytes.fromhex(h).decode('utf-8', 'replace') for h in sys.argv[2:]]
assert got == want, (got, want)
print('ok')
