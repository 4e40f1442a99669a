#!/usr/bin/env bash
# Brings the English catalogue (resources/vexlo_en.ts) up to the sources: the
# texts marked for translation in the dialog program's rooms are added (as
# unfinished, for a translator to fill in), those gone from the code are
# dropped, and the translations already there are kept.
#   scripts/update-catalogue.sh [TS-FILE]
# With TS-FILE, that file is written instead (the translation check writes a
# fresh one of its own this way).
set -euo pipefail
cd "$(dirname "$0")/.."
ts=${1:-resources/vexlo_en.ts}
lupdate=${VEXLO_LUPDATE:-}
if [ -z "$lupdate" ]; then
  for candidate in /usr/lib/qt6/bin/lupdate "$(command -v lupdate6 || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      lupdate=$candidate
      break
    fi
  done
fi
if [ -z "$lupdate" ]; then
  echo "update-catalogue: Qt 6's lupdate not found (Debian: qt6-l10n-tools)" >&2
  exit 1
fi
# The framework's Translate(context, text, disambiguation) is read as Qt's
# translate(); QT_TRANSLATE_NOOP marks texts that are translated elsewhere.
"$lupdate" -silent -locations none -no-obsolete -source-language ja -target-language en \
  -tr-function-alias translate+=Translate \
  -extensions cpp,h app platform/framework resources ui -ts "$ts"
