#!/usr/bin/env bash
# The layering check: the tree passes; each planted include fails it with the
# file, the line and the folders.
set -u
src=$1
check=$src/scripts/checklayers
fail=0

if ! out=$(/usr/bin/python3 "$check" --root "$src"); then
    echo "the source tree fails the check:"; echo "$out"; fail=1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# file | line planted at the top | text the report must hold
cases=(
"common/src/logging/logger.h|#include \"model/hintent.h\"|common/src/logging/logger.h:1: include \"model/hintent.h\" points up from common/logging to common/model"
"common/src/database/dbquery.h|#include \"verification/cryptointerface.h\"|common/src/database/dbquery.h:1: include \"verification/cryptointerface.h\" points up from common into service"
"mpclient/base/buffer.h|#include \"platform/global.h\"|mpclient/base/buffer.h:1: include \"platform/global.h\" points up from mpclient into common"
"mpclient/channel/chan.h|#include \"redfish/redfishclient.h\"|mpclient/channel/chan.h:1: include \"redfish/redfishclient.h\" points up from mpclient/channel to mpclient/redfish"
"common/src/model/hintent.h|#include \"hintentinheritor.h\"|common/src/model/hintent.h:1: include \"hintentinheritor.h\" names no folder"
"common/src/model/hintent.h|#include \"model/nosuchfile.h\"|include \"model/nosuchfile.h\" is not a file of any library"
"common/src/platform/global.cpp|#include \"logging/logger.h\"|"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r file line expect <<<"$entry"
    rm -rf "$work/tree"; mkdir -p "$work/tree/common" "$work/tree/service"
    cp -r "$src/mpclient" "$work/tree/"; cp -r "$src/common/src" "$work/tree/common/"; cp -r "$src/service/src" "$work/tree/service/"
    { echo "$line"; cat "$work/tree/$file"; } > "$work/planted" && mv "$work/planted" "$work/tree/$file"
    out=$(/usr/bin/python3 "$check" --root "$work/tree"); rc=$?
    if [ -z "$expect" ]; then
        if [ $rc -ne 0 ]; then echo "FAIL: a downward include in $file was refused:"; echo "$out"; fail=1; fi
    elif [ $rc -ne 1 ] || ! grep -qF -- "$expect" <<<"$out"; then
        echo "FAIL: planting '$line' in $file gave status $rc and:"; echo "$out"; echo "expected: $expect"; fail=1
    fi
done

# A file of a folder outside the order, and one at a library's root.
for planted in service/src/nowhere/x.cpp service/src/x.cpp; do
    rm -rf "$work/tree"; mkdir -p "$work/tree/common" "$work/tree/service"
    cp -r "$src/mpclient" "$work/tree/"; cp -r "$src/common/src" "$work/tree/common/"; cp -r "$src/service/src" "$work/tree/service/"
    mkdir -p "$(dirname "$work/tree/$planted")"; echo '#include "platform/global.h"' > "$work/tree/$planted"
    if /usr/bin/python3 "$check" --root "$work/tree" > "$work/out"; then
        echo "FAIL: $planted passed"; fail=1
    elif ! grep -qF "$planted" "$work/out"; then
        echo "FAIL: the report does not name $planted"; cat "$work/out"; fail=1
    fi
done
exit $fail
