import json, struct, sys
d = json.load(open(sys.argv[1], encoding='utf-8'))
for r in d['records']:
    assert isinstance(r['v'], float), r['v']
    print(struct.pack('<d', r['v']).hex())
