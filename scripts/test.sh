#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Runs the test phases of libKalvor:
#   scripts/test.sh [PHASE...]        every phase of cmake/builds.toml, in its order, when none is named
# Each phase installs its scripts/deps.sh groups, runs the workflow preset
# of each of its builds (cmake --workflow --preset NAME: configure, build
# and ctest in build/NAME; cmake/presets/builds.json) and then its
# script, given its arguments.  What
# each build checks is its test preset's ctest tests, tests/checks/ among them.
# KALVOR_WERROR=ON turns compiler warnings into errors (CI sets it);
# KALVOR_JOBS sets the number of jobs (scripts/lib.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

# The phases, in order, are those of cmake/builds.toml (python3
# scripts/builds.py phases prints them: PHASE GROUPS PRESETS SCRIPT).
bash scripts/deps.sh build
table=$(python3 scripts/builds.py phases)
declare -A groups_of presets_of script_of
order=()
while read -r phase groups presets script; do
  order+=("$phase") groups_of[$phase]=$groups presets_of[$phase]=$presets script_of[$phase]=$script
done <<<"$table"
phases=("$@")
[ ${#phases[@]} -gt 0 ] || phases=("${order[@]}")

groups=(build)
for phase in "${phases[@]}"; do
  [ -n "${groups_of[$phase]:-}" ] || { echo "unknown phase '$phase'" >&2; exit 2; }
  [ "${groups_of[$phase]}" = - ] && continue
  IFS=, read -ra more <<<"${groups_of[$phase]}"
  groups+=("${more[@]}")
done
bash scripts/deps.sh "${groups[@]}"
workflows=$(cmake --workflow --list-presets)

for phase in "${phases[@]}"; do
  start=$SECONDS
  printf '\n==== %s ====\n' "$phase"
  IFS=, read -ra presets <<<"${presets_of[$phase]}"
  for preset in "${presets[@]}"; do
    [ "$preset" != - ] || continue
    grep -qx " *\"$preset\".*" <<<"$workflows" || fail "$phase: no workflow preset $preset"
    step "$phase: cmake --workflow --preset $preset"
    cmake --workflow --preset "$preset"
  done
  script=${script_of[$phase]}
  if [ "$script" != - ]; then
    args=()
    case "$script" in *:*) IFS=, read -ra args <<<"${script#*:}"; script=${script%%:*} ;; esac
    step "$phase: $script${args[*]:+ ${args[*]}}"
    bash "$script" ${args[@]+"${args[@]}"}
  fi
  echo "---- $phase passed in $((SECONDS - start)) s"
done
echo
echo "All test phases passed: ${phases[*]}"
