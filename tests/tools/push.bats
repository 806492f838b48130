#!/usr/bin/env bats
# packaging/push, against fake skopeo and cosign that write down what they were asked: every
# manifest signed with the version, each with its own SBOM and the release's provenance, and
# nothing pushed when what it needs is missing or the release does not verify.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers
# The case's keyring has an agent of its own, stopped with the case.
eval "helpers_$(declare -f teardown)"
teardown() {
    [[ ! -d $scratch/gnupg ]] || GNUPGHOME=$scratch/gnupg gpgconf --kill all
    helpers_teardown
}

version=1.2.3
# An image of two platforms as packaging/image writes one, each layer with an SBOM that names
# its platform; the release, as packaging/release --sign writes it, its key in release.gpg (a
# keyring of the case's own holds it, and another key); the fakes on PATH.
fixture_push() {
    local layout=$scratch/layout p layer manifest entries=() r=$scratch/release uid
    for tool in gpg gpgv jq; do command -v "$tool" >/dev/null || skip "needs $tool"; done
    mkdir -p "$layout/blobs/sha256" "$scratch/bin" "$scratch/release"
    put() { # FILE: the blob's digest
        local d
        d=$(sha256sum "$1" | cut -d' ' -f1)
        cp "$1" "$layout/blobs/sha256/$d"
        echo "sha256:$d"
    }
    for p in amd64 arm64; do
        mkdir -p "$scratch/$p/usr/share/doc/hello"
        echo "{\"platform\": \"$p\"}" >"$scratch/$p/usr/share/doc/hello/hello.cdx.json"
        tar -C "$scratch/$p" -czf "$scratch/$p.tar.gz" usr
        layer=$(put "$scratch/$p.tar.gz")
        echo "{\"layers\": [{\"digest\": \"$layer\"}]}" >"$scratch/$p.json"
        manifest=$(put "$scratch/$p.json")
        eval "${p}_manifest=$manifest"
        entries+=("{\"digest\": \"$manifest\", \"platform\": {\"os\": \"linux\", \"architecture\": \"$p\"}, \"annotations\": {\"org.opencontainers.image.version\": \"$version\"}}")
    done
    (IFS=,; echo "{\"manifests\": [${entries[*]}]}") >"$scratch/index.json"
    index=$(put "$scratch/index.json")
    echo "{\"manifests\": [{\"digest\": \"$index\"}]}" >"$layout/index.json"
    tar -C "$layout" -cf "$scratch/hello-$version.oci.tar" .
    export GNUPGHOME=$scratch/gnupg
    if [[ ! -d $GNUPGHOME ]]; then
        mkdir -m 700 "$GNUPGHOME"
        for uid in release@hello.invalid other@hello.invalid; do
            gpg --batch --quiet --passphrase '' --quick-gen-key "$uid" ed25519 sign 1d 2>/dev/null
        done
        gpg --batch --export release@hello.invalid >"$scratch/release.gpg"
    fi
    release_of "$r" "the release"
    touch "$scratch/cosign.key"
    echo "$index" >"$scratch/stored"
    for tool in skopeo cosign; do
        # cosign's attest also keeps the predicate it was given, under the digest it attests.
        cat >"$scratch/bin/$tool" <<EOF
#!/usr/bin/env bash
echo "$tool \$*" >>"$scratch/calls"
# skopeo's copy says the digest the registry stored: the archive's, unless the case says another.
if [[ $tool == skopeo ]]; then
    while ((\$#)); do [[ \$1 != --digestfile ]] || cp "$scratch/stored" "\$2"; shift; done
fi
if [[ $tool == cosign && \$1 == attest ]]; then
    while ((\$#)); do
        case \$1 in --type) type=\${2//\//_} ;; --predicate) predicate=\$2 ;; $scratch/reg/hello@*) digest=\${1#*@} ;; esac
        shift
    done
    cp "\$predicate" "$scratch/attested.\$digest.\$type"
fi
EOF
        chmod +x "$scratch/bin/$tool"
    done
    export PATH=$scratch/bin:$PATH COSIGN_PASSWORD=secret
}
push() { "$HELLO_SOURCE/packaging/push" "$@"; }
sign() {  # KEY FILE...: an armored signature of each beside it, as packaging/release signs
    local file
    for file in "${@:2}"; do gpg --batch --yes --armor --detach-sign --local-user "$1" --output "$file.asc" "$file"; done
}
# A release of the version in DIR, signed by the release key: its archive, the source tarball,
# the SBOM, SHA256SUMS, and the provenance whose subjects they are, its predicate naming BUILDER.
release_of() {  # DIR BUILDER
    mkdir -p "$1"
    echo "archive of $2" >"$1/hello-$version-linux-amd64.tar.gz"
    echo source >"$1/hello-$version.tar.gz"
    echo '{"release": "sbom"}' >"$1/hello-$version.cdx.json"
    (cd "$1" && sha256sum hello-*.tar.gz "hello-$version.cdx.json" >SHA256SUMS)
    jq -R 'split("  ") | {name: .[1], digest: {sha256: .[0]}}' "$1/SHA256SUMS" |
        jq -sc --arg b "$2" '{subject: ., predicate: {builder: $b}}' >"$1/hello-$version.intoto.jsonl"
    sign release@hello.invalid "$1/SHA256SUMS" "$1/hello-$version.intoto.jsonl"
}

@test "every manifest is signed with the version, and attested with its SBOM and the release's provenance" {
    fixture_push
    run push --sign-by KEY --cosign-key "$scratch/cosign.key" --keyring "$scratch/release.gpg" --insecure \
        --release "$scratch/release" "$scratch/hello-$version.oci.tar" "$scratch/reg/hello:t"
    echo "$output"
    [ "$status" -eq 0 ]
    # Pushed, checked, then pushed again signed, each time keeping the digests and saying which.
    copy="skopeo copy -q --all --preserve-digests --digestfile FILE --dest-tls-verify=false"
    [ "$(sed -n 's/--digestfile [^ ]*/--digestfile FILE/; /^skopeo/p' "$scratch/calls")" = "$(printf '%s\n' \
        "$copy oci-archive:$scratch/hello-$version.oci.tar docker://$scratch/reg/hello:t" \
        "$copy --sign-by KEY oci-archive:$scratch/hello-$version.oci.tar docker://$scratch/reg/hello:t")" ]
    grep -qx "cosign sign --recursive -a org.opencontainers.image.version=$version $scratch/reg/hello@$index --allow-http-registry --key $scratch/cosign.key --tlog-upload=false --yes" "$scratch/calls"
    [ "$(grep -c '^cosign attest ' "$scratch/calls")" -eq 6 ]
    # The index carries the release's SBOM, each platform the one in its layer; all, the
    # provenance's predicate as it is.
    for digest in "$index" "$amd64_manifest" "$arm64_manifest"; do
        [ "$(jq -c . "$scratch/attested.$digest.https:__slsa.dev_provenance_v1")" = '{"builder":"the release"}' ]
    done
    [ "$(jq -c . "$scratch/attested.$index.cyclonedx")" = '{"release":"sbom"}' ]
    [ "$(jq -c . "$scratch/attested.$amd64_manifest.cyclonedx")" = '{"platform":"amd64"}' ]
    [ "$(jq -c . "$scratch/attested.$arm64_manifest.cyclonedx")" = '{"platform":"arm64"}' ]
    grep -qx "push: linux/arm64 is $scratch/reg/hello@$arm64_manifest" <<<"$output"
    grep -qx "push: $scratch/reg/hello:t is $scratch/reg/hello@$index" <<<"$output"
}

@test "without a cosign key, the image is pushed as it is, and cosign is never asked" {
    fixture_push
    rm "$scratch/bin/cosign"
    run push --keyring "$scratch/release.gpg" --release "$scratch/release" "$scratch/hello-$version.oci.tar" reg.example/hello:t
    [ "$status" -eq 0 ]
    [ "$(sed 's/--digestfile [^ ]*/--digestfile FILE/' "$scratch/calls")" = "skopeo copy -q --all --preserve-digests --digestfile FILE oci-archive:$scratch/hello-$version.oci.tar docker://reg.example/hello:t" ]
}

@test "a registry that stores the image under another digest than the archive's: nothing is signed" {
    fixture_push
    echo sha256:0000000000000000000000000000000000000000000000000000000000000000 >"$scratch/stored"
    run push --sign-by KEY --cosign-key "$scratch/cosign.key" --keyring "$scratch/release.gpg" \
        --release "$scratch/release" "$scratch/hello-$version.oci.tar" reg.example/hello:t
    [ "$status" -eq 1 ]
    [ "$output" = "push: the registry holds reg.example/hello:t as sha256:0000000000000000000000000000000000000000000000000000000000000000, not as the archive's index $index: nothing is signed" ]
    # One copy, unsigned; no signature of any kind.
    [ "$(grep -c '^skopeo copy' "$scratch/calls")" -eq 1 ]
    [ "$(grep -c -- '--sign-by\|^cosign' "$scratch/calls")" -eq 0 ]
}

@test "what push needs is missing: it says so and pushes nothing" {
    fixture_push
    # case|what to break|the arguments after --release DIR|what it says
    while IFS='|' read -r case break args want; do
        rm -f "$scratch/calls"
        # A machine with cosign of its own cannot show it missing.
        [[ $case != "no cosign" ]] || ! PATH=/usr/bin:/bin command -v cosign >/dev/null || continue
        (eval "$break"
         # shellcheck disable=SC2086  # the words of the case
         push --cosign-key "$scratch/cosign.key" --keyring "$scratch/release.gpg" --release "$scratch/release" $args \
            >"$scratch/out" 2>&1) && { echo "$case: pushed"; false; }
        grep -q -- "$want" "$scratch/out" || { echo "$case: $(cat "$scratch/out")"; false; }
        [ ! -e "$scratch/calls" ]
        fixture_push  # whole again for the next case
    done <<EOF
no provenance|rm $scratch/release/hello-$version.intoto.jsonl|$scratch/hello-$version.oci.tar reg/hello:t|holds no release of $version: no hello-$version.intoto.jsonl
no password|unset COSIGN_PASSWORD|$scratch/hello-$version.oci.tar reg/hello:t|COSIGN_PASSWORD is not set
no cosign|rm $scratch/bin/cosign; PATH=$scratch/bin:/usr/bin:/bin|$scratch/hello-$version.oci.tar reg/hello:t|no cosign here
no tag|:|$scratch/hello-$version.oci.tar reg/hello|give REGISTRY/REPOSITORY:TAG
a digest|:|$scratch/hello-$version.oci.tar reg/hello:t@sha256:00|give REGISTRY/REPOSITORY:TAG
not an image of packaging/image|cp $scratch/hello-$version.oci.tar $scratch/other.tar|$scratch/other.tar reg/hello:t|not an image that packaging/image wrote
one word|:|reg/hello:t|usage: packaging/push
EOF
}

@test "a release that does not verify by its key is named in one line, and nothing is pushed or attested" {
    fixture_push
    r=$scratch/release
    cp -r "$r" "$scratch/good"
    # Another release of this version, signed by the same key: its provenance is not this one's.
    release_of "$scratch/other" "another release"
    provenance=hello-$version.intoto.jsonl sbom=hello-$version.cdx.json
    # case|how the release is changed (in it)|the key options|what is said (to "..." where gpgv says more)
    while IFS='|' read -r case change keys want; do
        rm -rf "$r" "$scratch/calls"
        cp -r "$scratch/good" "$r"
        (cd "$r" && eval "$change")
        # shellcheck disable=SC2086  # the words of the case
        run push --sign-by release@hello.invalid --cosign-key "$scratch/cosign.key" $keys --release "$r" \
            "$scratch/hello-$version.oci.tar" reg/hello:t
        [ "$status" -eq 1 ] || { echo "$case: exit $status: $output"; false; }
        [ "${#lines[@]}" -eq 1 ] || { echo "$case: not one line: $output"; false; }
        if [[ $want == *... ]]; then [[ $output == "${want%...}"* ]]; else [ "$output" = "$want" ]; fi ||
            { echo "$case: $output"; false; }
        [ ! -e "$scratch/calls" ] || { echo "$case: $(cat "$scratch/calls")"; false; }
    done <<EOF
SHA256SUMS changed|echo "0000  hello-$version-linux-arm64.tar.gz" >>SHA256SUMS|--keyring $scratch/release.gpg|push: SHA256SUMS does not verify, so nothing is pushed: gpgv: BAD signature from "release@hello.invalid"...
SHA256SUMS by another key|sign other@hello.invalid SHA256SUMS|--keyring $scratch/release.gpg|push: SHA256SUMS does not verify, so nothing is pushed: gpgv: Can't check signature: No public key
SHA256SUMS unsigned|rm SHA256SUMS.asc|--keyring $scratch/release.gpg|push: SHA256SUMS does not verify, so nothing is pushed: no SHA256SUMS.asc beside it in $r
no SHA256SUMS|rm SHA256SUMS SHA256SUMS.asc|--keyring $scratch/release.gpg|push: SHA256SUMS does not verify, so nothing is pushed: $r holds none
the SBOM changed|echo '{"another": "sbom"}' >$sbom|--keyring $scratch/release.gpg|push: $sbom does not verify, so nothing is pushed: its SHA-256 is not the one SHA256SUMS lists
the SBOM not listed|grep -v cdx SHA256SUMS >s && mv s SHA256SUMS && sign release@hello.invalid SHA256SUMS|--keyring $scratch/release.gpg|push: $sbom does not verify, so nothing is pushed: SHA256SUMS does not list it
the provenance changed|echo '{"predicate": {}}' >$provenance|--keyring $scratch/release.gpg|push: $provenance does not verify, so nothing is pushed: gpgv: BAD signature from "release@hello.invalid"...
the provenance unsigned|rm $provenance.asc|--keyring $scratch/release.gpg|push: $provenance does not verify, so nothing is pushed: no $provenance.asc beside it in $r
another release's provenance|cp ../other/$provenance ../other/$provenance.asc .|--keyring $scratch/release.gpg|push: $provenance does not verify, so nothing is pushed: its subjects are not the files SHA256SUMS lists
signed by another key than --sign-by's|sign other@hello.invalid SHA256SUMS $provenance||push: SHA256SUMS does not verify, so nothing is pushed: gpgv: Can't check signature: No public key
EOF
    # As signed, it is pushed: checked by the key that --sign-by names, as by the one given.
    for keys in "" "--keyring $scratch/release.gpg"; do
        rm -rf "$r" "$scratch/calls" && cp -r "$scratch/good" "$r"
        # shellcheck disable=SC2086  # the words of the case
        run push --sign-by release@hello.invalid --cosign-key "$scratch/cosign.key" $keys --release "$r" \
            "$scratch/hello-$version.oci.tar" reg/hello:t
        [ "$status" -eq 0 ] || { echo "${keys:-no --keyring}: $output"; false; }
        grep -q '^cosign attest ' "$scratch/calls"
    done
}
