# Where a build without cloud configuration points: the local storage emulator
# (tools/storage-emulator). The emulator starts with the same demo key by default. The key
# is a public, made-up token for loopback development only; it opens nothing else.
set(KORVANE_EMULATOR_URL "http://127.0.0.1:54321")
set(KORVANE_EMULATOR_ANON_KEY
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2YW5lLXN0b3JhZ2UtZW11bGF0b3IiLCJyZWYiOiJkZW1vIiwicm9sZSI6ImFub24iLCJpYXQiOjE3NjcyMjU2MDAsImV4cCI6MjA4Mjc1ODQwMH0.XMrznyRzK5E5iGK2pd1SdoaGnmoyKmDZASCsVuf5vK4")
