#!/usr/bin/env bash
# Builds a release of the counter for this platform, signs it and writes latest.json.
#
#   scripts/release.sh --version 0.3.23 --key release.key --base-url https://downloads.example.com \
#                      --out out/ [--notes TEXT] [--profile demo] [--build-dir DIR] [--reuse-ui]
#
# --key is a minisign secret key (minisign -G); minisign asks for its password when it
# has one. --base-url is where the files in --out will be served from; latest.json goes
# to the root of the download host, the archive wherever --base-url says. --reuse-ui
# takes the interface pages already in dist/ instead of building them again.
set -euo pipefail
cd "$(dirname "$0")/.."

version="" key="" base_url="" out="" notes="" profile="demo" build_dir="" reuse_ui=0
while (($#)); do
  case $1 in
    --version) version=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --base-url) base_url=${2%/}; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --profile) profile=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --reuse-ui) reuse_ui=1; shift ;;
    *) echo "release.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $version && -n $key && -n $base_url && -n $out ]] || {
  echo "release.sh: --version, --key, --base-url and --out are required" >&2
  exit 2
}
if ! [[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]]; then
  echo "release.sh: $version is not a version (MAJOR.MINOR.PATCH)" >&2
  exit 2
fi
[[ $base_url == https://* ]] || { echo "release.sh: --base-url must be https" >&2; exit 2; }
[[ -r $key ]] || { echo "release.sh: cannot read the key $key" >&2; exit 2; }
command -v minisign >/dev/null || { echo "release.sh: minisign is missing (scripts/install-deps.sh)" >&2; exit 2; }
build_dir=${build_dir:-build/release-$profile}
platform="linux-$(uname -m)-archive"
name="orvani-counter-$version-$platform.tar.gz"

if ((!reuse_ui)); then
  ORVANI_PROFILE=$profile npx vite build --logLevel warn
fi
[[ -f dist/index.html ]] || { echo "release.sh: dist/ holds no interface pages" >&2; exit 1; }

# -O2 as the everyday build: GCC 12 warns falsely at -O3 and warnings are errors here.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DORVANI_PROFILE="$profile" -DORVANI_VERSION="$version" \
  >"$build_dir.configure.log" 2>&1 || { cat "$build_dir.configure.log"; exit 1; }
cmake --build "$build_dir" -j"${JOBS:-2}" --target orvani-counter

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
strip --strip-unneeded -o "$stage/orvani-counter" "$build_dir/host/orvani-counter"
chmod 0755 "$stage/orvani-counter"

mkdir -p "$out"
# Owner, times and order fixed, so the same build packs to the same bytes.
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -czf "$out/$name" -C "$stage" .
rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "orvani-counter $version $platform" >/dev/null

VERSION=$version NOTES=${notes:-Orvani Counter $version} PLATFORM=$platform URL="$base_url/$name" \
  SIGNATURE=$(base64 -w0 "$out/$name.minisig") node -e '
    const e = process.env;
    const manifest = {
      version: e.VERSION,
      notes: e.NOTES,
      pub_date: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
      platforms: { [e.PLATFORM]: { url: e.URL, signature: e.SIGNATURE } },
    };
    process.stdout.write(JSON.stringify(manifest, null, 2) + "\n");' >"$out/latest.json"
echo "release $version: $out/$name, $out/latest.json"
