# shellcheck shell=bash disable=SC2154  # hello_root, me and scratch: set by lib.sh and scratch_new
# Signing: a keyring of a tool's own, new keys, and the one key that signs.

# gpg_scratch: GNUPGHOME, a keyring of this tool's own in the scratch folder (scratch_new
# first), its agent stopped when the tool exits. gpg_new_key UID [USAGE [EXPIRY]]: a new key
# with no passphrase in it (ed25519; sign, 1d by default), printing its fingerprint.
gpg_scratch() {
    export GNUPGHOME=$scratch/gnupg
    mkdir -m 700 "$GNUPGHOME"
    on_exit gpgconf --kill all
}
gpg_new_key() {
    gpg --batch --quiet --passphrase '' --quick-gen-key "$1" ed25519 "${2:-sign}" "${3:-1d}" 2>/dev/null
    gpg --batch --with-colons --list-keys -- "$1" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}

# The key that signs, as the fingerprint of the one secret key that KEY names.
signing_key() {
    local key=$1 fingerprints
    mapfile -t fingerprints < <(gpg --batch --with-colons --list-secret-keys -- "$key" 2>/dev/null |
        awk -F: '$1 == "fpr" && previous == "sec" { print $10 } { previous = $1 }')
    ((${#fingerprints[@]} == 1)) ||
        die "cannot sign with $key: ${#fingerprints[@]} secret keys match it in ${GNUPGHOME:-$HOME/.gnupg}, not one"
    echo "${fingerprints[0]}"
}
