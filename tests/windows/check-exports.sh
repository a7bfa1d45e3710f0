#!/usr/bin/env bash
# Checks a DLL's export table against the ordinals that programs bind:
# exactly these names at exactly these ordinals, and nothing else.
# Usage: check-exports.sh OBJDUMP DLL current|earlier|wrapper [IMPORT_LIBRARY NM]
# With an import library of a 32-bit DLL it also checks that every export is a
# __stdcall function (Name@bytes) exported under its plain name.
set -euo pipefail
objdump=$1 dll=$2 kind=$3

current="10 PylGetVersion
11 PylGetLastError
12 PylCountDevice
13 PylStartAutoTrans
14 PylStopAutoTrans
15 PylOpenHandle
16 PylCloseHandle
17 PylReadWord
18 PylWriteWord
19 PylReadProtect
20 PylWriteProtect
21 PylReadGM
22 PylReadMFR
23 PylReadData
24 PylWriteData
25 PylReadByte
26 PylWriteByte
27 PylBoardID
28 PylSearchBoard
29 PylSetWaitTimeMs_WaitCount
30 PylSetTimeOutMs
31 PylListBoards
32 PylBoardListCount
33 PylBoardPort
34 PylBoardUsbPath
35 PylBoardSerial
36 PylBoardState
37 PylBoardHolder
38 PylFreeBoardList
39 PylParsePortName
40 PylSplitPortList
41 PylOpenPort
42 PylBoardReason
43 PylLinkEvent
44 PylListPorts
45 PylPortState"
wrapper="1 PylGetVersion
11 PylGetLastError
12 PylCountDevice
13 PylStartAutoTrans
14 PylStopAutoTrans
15 PylOpenHandle
16 PylCloseHandle
17 PylReadWord
18 PylReadByte
19 PylWriteWord
20 PylWriteByte
21 PylReadProtect
22 PylWriteProtect
23 PylReadGM
24 PylReadMFR
25 PylReadData
26 PylWriteData
43 PylLinkEvent"
case $kind in
  current) expected=$current ;;
  earlier) expected=$(echo "$current" | awk '$1 <= 24 || $2 == "PylLinkEvent"') ;;
  wrapper) expected=$wrapper ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac

dump=$("$objdump" -p "$dll")
base=$(echo "$dump" | sed -n 's/.*Ordinal Base \([0-9]*\).*/\1/p')
[ -n "$base" ] || { echo "$dll: no export table" >&2; exit 1; }
# "[Ordinal/Name Pointer] Table" lines: "[  N] Name", N counted from the base.
actual=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' |
  awk -v base="$base" '{ print $1 + base, $2 }' | sort -n)
if [ "$actual" != "$(echo "$expected" | sort -n)" ]; then
  echo "$dll: export table differs (expected < > actual):" >&2
  diff <(echo "$expected" | sort -n) <(echo "$actual") >&2 || true
  exit 1
fi
# No export by ordinal only: the address table has exactly the named entries.
entries=$(echo "$dump" | sed -n '/Export Address Table --/,/^$/p' | grep -c 'Export RVA' || true)
count=$(echo "$expected" | wc -l)
[ "$entries" -eq "$count" ] || { echo "$dll: $entries exports, $count expected" >&2; exit 1; }

if [ $# -ge 5 ]; then
  implib=$4 nm=$5
  symbols=$("$nm" "$implib")
  for name in $(echo "$expected" | awk '{ print $2 }'); do
    echo "$symbols" | grep -Eq " _${name}@[0-9]+$" || { echo "$implib: $name is not __stdcall" >&2; exit 1; }
  done
fi
echo "$dll: $count exports at their ordinals"
