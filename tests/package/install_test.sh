#!/usr/bin/env bash
# Builds the Debian package in a temporary directory, installs it with apt-get, checks what it put
# on the system, and removes it again, so that the machine is left with the packages it had.
# It changes the system, so it runs only as root; anyone else gets "skipped: ..." and exit code 0.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: this test installs and removes a Debian package, which needs root"
  exit 0
fi
# Never replace, and then remove, a filedigest that someone installed on purpose.
if dpkg-query -W -f='${db:Status-Abbrev}' filedigest 2>/dev/null | grep -q '^[a-z][^n]'; then
  echo "skipped: a filedigest package is already on this machine ($(dpkg-query -W -f='${Version} ${db:Status-Abbrev}' filedigest)); remove it to run this test"
  exit 0
fi
if [[ -e /usr/bin/filedigest || -e /usr/bin/filedigest-verify || -e /usr/bin/filedigest-tree || -e /usr/share/man/man1/filedigest.1.gz ||
      -e /usr/share/doc/filedigest ]]; then
  echo "skipped: /usr/bin/filedigest or its man page exists without a package (installed with cmake --install --prefix /usr?); remove it to run this test"
  exit 0
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d /tmp/filedigest-package.XXXXXX)
chmod 0755 "$work"  # apt's download user must be able to read the .deb
installed=0
export DEBIAN_FRONTEND=noninteractive
apt_options=(-y -q -o DPkg::Lock::Timeout=300)

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
cleanup() {
  local status=$?
  if [[ $installed -eq 1 ]]; then
    echo "cleaning up: removing the filedigest package"
    apt-get remove "${apt_options[@]}" filedigest >/dev/null 2>&1 || status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND" >&2' ERR

# Runs a command with its output in a log, which is shown only when the command fails.
quietly() {
  local log="$work/step.log"
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "$*"
  fi
}
installed_packages() {
  # Every package dpkg knows, but those it knows as not installed ("un", "pn").
  dpkg-query -W -f='${binary:Package} ${Version} ${db:Status-Abbrev}\n' \
    | awk 'substr($NF, 2, 1) != "n"' | sort
}

for tool in cmake ninja cpack dpkg-shlibdeps apt-get jq man sha256sum lintian zsh fish; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps --test installs it)"
done
[[ -f /usr/share/bash-completion/bash_completion ]] \
  || fail "bash-completion is missing (scripts/install-deps --test installs it)"

echo "== building the package"
build="$work/build"
quietly cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFILEDIGEST_BUILD_TESTS=OFF
quietly cmake --build "$build"
(cd "$build" && quietly cpack -G DEB)
shopt -s nullglob
debs=("$build"/filedigest_*.deb)
shopt -u nullglob
[[ ${#debs[@]} -eq 1 ]] || fail "expected one filedigest_*.deb in $build, found ${#debs[@]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == "filedigest_${version}_${arch}.deb" ]] \
  || fail "package file name $(basename "$deb"), expected filedigest_${version}_${arch}.deb"
[[ $(dpkg-deb -f "$deb" Package) == filedigest ]] || fail "Package field is not filedigest"
[[ $(dpkg-deb -f "$deb" Section) == utils ]] || fail "Section field is not utils"
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "no Maintainer field"
[[ -n $(dpkg-deb -f "$deb" Description) ]] || fail "no Description field"
contents=$(dpkg-deb -c "$deb")
for file in usr/bin/filedigest usr/bin/filedigest-verify usr/bin/filedigest-tree \
            usr/share/doc/filedigest/copyright \
            usr/share/man/man1/filedigest.1.gz usr/share/man/man1/filedigest-verify.1.gz \
            usr/share/man/man1/filedigest-tree.1.gz \
            usr/share/bash-completion/completions/filedigest usr/share/zsh/vendor-completions/_filedigest \
            usr/share/fish/vendor_completions.d/filedigest.fish \
            usr/share/bash-completion/completions/filedigest-verify \
            usr/share/zsh/vendor-completions/_filedigest-verify \
            usr/share/fish/vendor_completions.d/filedigest-verify.fish \
            usr/share/bash-completion/completions/filedigest-tree \
            usr/share/zsh/vendor-completions/_filedigest-tree \
            usr/share/fish/vendor_completions.d/filedigest-tree.fish \
            usr/share/filedigest/result.schema.json usr/share/filedigest/manifest.schema.json; do
  grep -q " \./$file\$" <<<"$contents" || fail "the package has no /$file"
done
# What README, the guides and the man pages say the package installs, against its file list.
documented=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { print substr($NF, 2) }' |
             python3 "$root/tests/package/documented_paths.py" /usr) \
  || fail "the documents disagree with the package's files: $documented"
echo "ok: built $(basename "$deb"); every installed path the documents name is in it, and docs/releases.md lists its files"

# Every error fails, and so does every warning that no override in the package explains.
lintian_log="$work/lintian.log"
# (Overridden warnings count for --fail-on once they are shown, hence the reading of the report.)
lintian --fail-on none --display-info --show-overrides "$deb" >"$lintian_log" 2>&1 \
  || { cat "$lintian_log" >&2; fail "lintian $(basename "$deb") could not run"; }
sed 's/^/   /' "$lintian_log"
! grep -q '^[EW]: ' "$lintian_log" || fail "lintian reports errors or warnings"
overridden=$(grep -c '^O: ' "$lintian_log" || true)
explained=$(grep -B1 '^O: ' "$lintian_log" | grep -c '^N: ' || true)
[[ $overridden -eq $explained ]] || fail "an override of lintian's has no reason given"
echo "ok: lintian reports no error and no warning; $overridden overridden with their reasons"

# What the package says it was built from: the source packages of the linked libraries, each at
# the version installed on this machine for the package's architecture.
static_built_using=$(dpkg-deb -f "$deb" Static-Built-Using)
echo "   Static-Built-Using: $static_built_using"
for library in libc6-dev libssl-dev libxxhash-dev libstdc++-12-dev librust-blake3-dev; do
  relation=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$library:$arch" 2>/dev/null ||
             dpkg-query -W -f='${source:Package} (= ${source:Version})' "$library")
  [[ ", $static_built_using, " == *", $relation, "* ]] \
    || fail "Static-Built-Using does not name $relation (from $library)"
done
[[ $(dpkg-deb -f "$deb" Built-Using) == "glibc (= "* ]] \
  || fail "Built-Using does not name glibc, whose LGPL follows the statically linked copy"
echo "ok: Static-Built-Using names glibc, gcc, openssl, xxhash and rust-blake3 as installed; Built-Using names glibc"

echo "== installing it"
before=$(installed_packages)
installed=1
(cd "$build" && quietly apt-get install "${apt_options[@]}" ./filedigest_*.deb)
echo "ok: apt-get install ./$(basename "$deb")"

echo "== checking the installed package"
hash -r
[[ $(command -v filedigest) == /usr/bin/filedigest ]] \
  || fail "command -v filedigest gives '$(command -v filedigest || true)', expected /usr/bin/filedigest"
echo "ok: command -v filedigest is /usr/bin/filedigest"

mkdir "$work/out"
status=0
filedigest --input "$root/README.md" --output "$work/out/readme" \
  >"$work/out/stdout" 2>"$work/out/stderr" || status=$?
[[ $status -eq 0 ]] || fail "filedigest exited with $status: $(cat "$work/out/stderr")"
[[ ! -s $work/out/stdout && ! -s $work/out/stderr ]] || fail "filedigest wrote to stdout or stderr"
jq . "$work/out/readme.json" >/dev/null || fail "jq cannot parse $work/out/readme.json"
expected=$(sha256sum "$root/README.md" | cut -d ' ' -f 1)
[[ $(jq -r '.data["SHA-256"]' "$work/out/readme.json") == "$expected" ]] \
  || fail "the SHA-256 of README.md in the result is not $expected"
/usr/bin/python3 -c 'import json, sys, jsonschema
jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])),
                    cls=jsonschema.Draft202012Validator)' "$work/out/readme.json" /usr/share/filedigest/result.schema.json \
  || fail "readme.json does not match /usr/share/filedigest/result.schema.json"
echo "ok: filedigest --input README.md --output readme exits 0; readme.json matches the installed schema; SHA-256 matches sha256sum"

status=0
filedigest-verify --input "$root/README.md" --result "$work/out/readme" \
  >"$work/out/stdout" 2>"$work/out/stderr" || status=$?
[[ $status -eq 0 && ! -s $work/out/stdout && ! -s $work/out/stderr ]] \
  || fail "filedigest-verify exited with $status: $(cat "$work/out/stderr")"
[[ $(filedigest-verify --version) == "filedigest-verify $version" ]] \
  || fail "filedigest-verify --version gives '$(filedigest-verify --version)', not 'filedigest-verify $version'"
for program in filedigest filedigest-verify filedigest-tree; do
  [[ $(zcat "/usr/share/man/man1/$program.1.gz" | grep '^\.TH ') == *" \"filedigest $version\" "* ]] \
    || fail "the footer of $program's man page does not carry filedigest $version"
done
echo "ok: filedigest-verify checks readme.json and exits 0; --version and the man pages carry $version"

mkdir "$work/out/tree"
cp "$root/README.md" "$root/LICENSE" "$work/out/tree/"
status=0
filedigest-tree record --root "$work/out/tree" --manifest "$work/out/tree.manifest" \
  >"$work/out/stdout" 2>"$work/out/stderr" || status=$?
[[ $status -eq 0 && ! -s $work/out/stdout && ! -s $work/out/stderr ]] \
  || fail "filedigest-tree record exited with $status: $(cat "$work/out/stderr")"
/usr/bin/python3 -c 'import json, sys, jsonschema
jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])),
                    cls=jsonschema.Draft202012Validator)' "$work/out/tree.manifest" /usr/share/filedigest/manifest.schema.json \
  || fail "tree.manifest does not match /usr/share/filedigest/manifest.schema.json"
[[ $(jq -r '.entries[] | select(.path == "README.md") | .data["SHA-256"]' "$work/out/tree.manifest") == "$expected" ]] \
  || fail "the SHA-256 of README.md in the manifest is not $expected"
filedigest-tree check --root "$work/out/tree" --manifest "$work/out/tree.manifest" --quiet \
  || fail "filedigest-tree check exited with $?"
[[ $(filedigest-tree --version) == "filedigest-tree $version" ]] \
  || fail "filedigest-tree --version gives '$(filedigest-tree --version)', not 'filedigest-tree $version'"
echo "ok: filedigest-tree records a tree that matches the installed schema and checks it with exit 0"

if grep -Eqs '^[[:space:]]*path-exclude[[:space:]=]+/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
  # Minimal images tell dpkg to leave man pages out; the package's contents were checked above.
  echo "ok: man -w not checked: dpkg on this machine is set to leave out man pages (path-exclude)"
else
  for program in filedigest filedigest-verify filedigest-tree; do
    page=$(man -w "$program") || fail "man -w $program finds no page"
    [[ $page == /usr/share/man/man1/$program.1.gz ]] || fail "man -w $program gives $page"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings "$program" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man --warnings $program: $warnings"
    echo "ok: man -w $program is $page and renders without warnings"
  done
fi

depends=$(dpkg-query -W -f='${Depends}' filedigest)
echo "   Depends: $depends"
# The program is static (the C library, OpenSSL, xxHash and the C++ runtime are linked in): it
# loads nothing, so the package depends on nothing.
[[ -z $depends ]] || fail "Depends names libraries the static program does not load: $depends"
for program in /usr/bin/filedigest /usr/bin/filedigest-verify /usr/bin/filedigest-tree; do
  [[ $(readelf -l "$program") != *"program interpreter"* ]] \
    || fail "$program asks for a dynamic loader"
  [[ $(readelf -h "$program") == *"DYN (Position-Independent Executable file)"* ]] \
    || fail "$program is not position-independent"
done
dpkg -s filedigest | grep -q '^Status: install ok installed$' || fail "dpkg -s filedigest: not installed"
echo "ok: dpkg -s filedigest depends on nothing; the programs are static PIEs"

doc=/usr/share/doc/filedigest
[[ $(head -1 "$doc/copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] \
  || fail "$doc/copyright is not a machine-readable copyright file"
for license in Apache-2.0 BSD-2-clause CC0-1.0 Expat LGPL-2.1+ "GPL-3+ with GCC-exception-3.1"; do
  grep -qxF "License: $license" "$doc/copyright" || fail "$doc/copyright has no licence $license"
done
notices=$(zcat "$doc/THIRD-PARTY-NOTICES.gz")
for copyright_file in /usr/share/doc/{libc6-dev,libssl-dev,libxxhash-dev,libstdc++-12-dev,librust-blake3-dev,nlohmann-json3-dev}/copyright; do
  [[ $notices == *"$(cat "$copyright_file")"* ]] \
    || fail "THIRD-PARTY-NOTICES does not reproduce $copyright_file"
done
[[ $(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version) == "$version" ]] \
  || fail "the changelog's newest entry is not version $version"
echo "ok: $doc holds the machine-readable copyright, every component's copyright file, the changelog"

# Each shell finds the completion where it looks by itself.
bash -c 'source /usr/share/bash-completion/bash_completion && __load_completion filedigest &&
         [[ $(complete -p filedigest) == "complete -F _filedigest filedigest" ]] &&
         __load_completion filedigest-verify &&
         [[ $(complete -p filedigest-verify) == "complete -F _filedigest_verify filedigest-verify" ]] &&
         __load_completion filedigest-tree &&
         [[ $(complete -p filedigest-tree) == "complete -F _filedigest_tree filedigest-tree" ]]' \
  || fail "bash-completion does not load the completions for the three programs"
[[ $(zsh -f -c 'autoload -U compinit; compinit -u -D; print -r -- $_comps[filedigest] $_comps[filedigest-verify] $_comps[filedigest-tree]') == "_filedigest _filedigest-verify _filedigest-tree" ]] \
  || fail "zsh's compinit does not find _filedigest, _filedigest-verify and _filedigest-tree"
# (fish without its configuration searches no completion directory: a home of its own instead.)
[[ $(HOME=$work XDG_CONFIG_HOME=$work/config fish -c 'complete --do-complete="filedigest --case u"') == upper ]] \
  || fail "fish does not complete filedigest --case u"
[[ $(HOME=$work XDG_CONFIG_HOME=$work/config fish -c 'complete --do-complete="filedigest-verify --input x --r"' | cut -f 1) == --result ]] \
  || fail "fish does not complete filedigest-verify --input x --r"
[[ $(HOME=$work XDG_CONFIG_HOME=$work/config fish -c 'complete --do-complete="filedigest-tree record --ca"' | cut -f 1) == --case ]] \
  || fail "fish does not complete filedigest-tree record --ca"
echo "ok: bash, zsh and fish complete the three programs from the package's files"

echo "== removing it"
quietly apt-get remove "${apt_options[@]}" filedigest
installed=0
hash -r
! command -v filedigest >/dev/null || fail "filedigest is still on the PATH after removal"
! command -v filedigest-verify >/dev/null || fail "filedigest-verify is still on the PATH after removal"
! command -v filedigest-tree >/dev/null || fail "filedigest-tree is still on the PATH after removal"
[[ ! -e /usr/share/man/man1/filedigest.1.gz ]] || fail "the man page is still there after removal"
[[ ! -e /usr/share/bash-completion/completions/filedigest ]] \
  || fail "the bash completion is still there after removal"
after=$(installed_packages)
if [[ "$before" != "$after" ]]; then
  diff <(echo "$before") <(echo "$after") >&2 || true
  fail "the installed packages differ from those before the test"
fi
echo "ok: apt-get remove filedigest; the installed packages are as before"
echo "passed"
