import json, sys
with open(sys.argv[1], encoding='utf-8') as f:
    d = json.load(f)
assert list(d) == ['table', 'timestamp', 'records', 'count'], list(d)
assert d['table'] == 'shops' and d['count'] == 2 and len(d['records']) == 2
r0, r1 = d['records']
assert list(r0) == ['id', 'name', 'price', 'logo', 'note'], list(r0)
assert r0 == {'id': 1, 'name': 'Caf\u00e9 "L\u00e9o"\n', 'price': 3.0, 'logo': [1, 2, 255], 'note': None}, r0
assert isinstance(r0['price'], float) and isinstance(r0['id'], int)
assert r1 == {'id': 2, 'name': '', 'price': 0.1, 'logo': [], 'note': 'x'}, r1
print('ok')
