# Sourced by the shell tests after they set `name`: a scratch folder,
# `work`, removed on exit, and `fail MESSAGE`, which ends the test.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$name: $*"
  exit 1
}
