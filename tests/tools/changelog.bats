#!/usr/bin/env bats
# .ci/version on the changelogs' dates: each a real day, with its right weekday.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers

@test "a changelog date that is no day, or has the wrong weekday, is named" {
    fixture "$scratch/h"
    # A weekday that neither newest entry's date has (a snapshot's RPM build file has an entry
    # of its own, dated by its commit).
    deb_day=$(sed -n 's/^ -- .*>  [A-Za-z]*, //p' "$scratch/h/packaging/changelog" | sed -n 1p)
    rpm_day=$(sed -n '/^%changelog$/{n;s/^\* [A-Za-z]* \([A-Za-z]* [0-9]* [0-9]*\) .*/\1/p;q}' "$scratch/h/packaging/hello.spec")
    for wrong in Mon Tue Wed; do
        [[ $wrong != "$(LC_ALL=C date -u -d "$deb_day" +%a)" && $wrong != "$(LC_ALL=C date -u -d "$rpm_day" +%a)" ]] && break
    done
    while IFS='|' read -r file edit says; do
        rm -rf "$scratch/c"
        cp -r "$scratch/h" "$scratch/c"
        sed -i "$edit" "$scratch/c/$file"
        run "$scratch/c/.ci/version"
        [ "$status" -eq 1 ]
        # shellcheck disable=SC2053  # the case's pattern
        [[ $output == *"version: $file dates an entry "$says* ]]
    done <<EOF2
packaging/changelog|0,/^ -- /s/>  [A-Z][a-z]*,/>  $wrong,/|'$wrong, *', which is a [A-Z][a-z][a-z]
packaging/hello.spec|/^%changelog\$/{n;s/^\* [A-Z][a-z]* /* $wrong /}|'$wrong *', which is a [A-Z][a-z][a-z]
packaging/changelog|0,/^ -- /s/>  \([A-Z][a-z]*\), [0-9]* />  \1, 32 /|'*, 32 *', which is no date
CHANGELOG.md|0,/^## /s/([0-9-]*)\$/(2026-02-30)/|2026-02-30, which is no date
EOF2
}
