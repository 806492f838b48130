#!/usr/bin/env bats
# packaging/push, against fake skopeo and cosign that write down what they were asked: every
# manifest signed with the version, each with its own SBOM and the release's provenance, and
# nothing pushed when what it needs is missing.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers

version=1.2.3
# An image of two platforms as packaging/image writes one, each layer with an SBOM that names
# its platform; the release's provenance and SBOM; the fakes on PATH.
fixture_push() {
    local layout=$scratch/layout p layer manifest entries=()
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
    echo '{"predicate": {"builder": "the release"}}' >"$scratch/release/hello-$version.intoto.jsonl"
    echo '{"release": "sbom"}' >"$scratch/release/hello-$version.cdx.json"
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

@test "every manifest is signed with the version, and attested with its SBOM and the release's provenance" {
    fixture_push
    run push --sign-by KEY --cosign-key "$scratch/cosign.key" --insecure --release "$scratch/release" \
        "$scratch/hello-$version.oci.tar" "$scratch/reg/hello:t"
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
    run push --release "$scratch/release" "$scratch/hello-$version.oci.tar" reg.example/hello:t
    [ "$status" -eq 0 ]
    [ "$(sed 's/--digestfile [^ ]*/--digestfile FILE/' "$scratch/calls")" = "skopeo copy -q --all --preserve-digests --digestfile FILE oci-archive:$scratch/hello-$version.oci.tar docker://reg.example/hello:t" ]
}

@test "a registry that stores the image under another digest than the archive's: nothing is signed" {
    fixture_push
    echo sha256:0000000000000000000000000000000000000000000000000000000000000000 >"$scratch/stored"
    run push --sign-by KEY --cosign-key "$scratch/cosign.key" --release "$scratch/release" \
        "$scratch/hello-$version.oci.tar" reg.example/hello:t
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
         push --cosign-key "$scratch/cosign.key" --release "$scratch/release" $args \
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
