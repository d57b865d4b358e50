#!/usr/bin/env bash
# The open button's real path through the desktop: under a virtual display, a stand-in
# application registered for .xlsx files must receive the workbook's exact path, and a missing
# file must be refused with a message.
# Usage: real_open_action.sh OPEN_WITH_DESKTOP TAVRELON_CONVERT
set -euo pipefail
# shellcheck source=SCRIPTDIR/../../scripts/common.sh
. "$(dirname "$0")/../../scripts/common.sh"
open_with_desktop=$1
convert=$2

make_work_folder
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_DATA_DIRS=$work/data:/usr/share
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$work/我的 表格"

cat > "$work/stand-in" <<SH
#!/bin/sh
printf '%s' "\$1" > "$work/opened"
SH
chmod +x "$work/stand-in"
sheet=application/vnd.openxmlformats-officedocument.spreadsheetml.sheet
cat > "$XDG_DATA_HOME/applications/tavrelon-stand-in.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Stand-in spreadsheet
Exec=$work/stand-in %f
MimeType=$sheet;
DESKTOP
printf '[Default Applications]\n%s=tavrelon-stand-in.desktop\n' "$sheet" > "$XDG_CONFIG_HOME/mimeapps.list"

# A real workbook to open, made from a one-pixel PNG.
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde\0\0\0\x0cIDATx\x9cc\xf8\xcf\xc0\0\0\x03\x01\x01\0\xc9\xfe\x92\xef\0\0\0\0IEND\xaeB`\x82' > "$work/我的 表格/小猫 1.png"
"$convert" "$work/我的 表格/小猫 1.png" >/dev/null
workbook="$work/我的 表格/小猫 1.xlsx"

xvfb-run -a env QT_QPA_PLATFORM=xcb "$open_with_desktop" "$workbook"
wait_for_file 10 "$work/opened" || true
opened=$(cat "$work/opened" 2>/dev/null || true)
if [ "$opened" != "$workbook" ]; then
    echo "the stand-in received '$opened', not '$workbook'" >&2
    exit 1
fi

if xvfb-run -a env QT_QPA_PLATFORM=xcb "$open_with_desktop" "$work/missing.xlsx" 2>"$work/error"; then
    echo "a missing file was not refused" >&2
    exit 1
fi
grep -q "文件不存在" "$work/error"
echo "opened $opened"
