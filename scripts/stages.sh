# Sourced by the CI scripts: each stage's name as it starts and its time
# as it ends, so a slow stage shows in every log.
#
#   stage NAME   ends the stage before (if any) and starts NAME
#   stage_end    ends the current stage; also run on exit, so a stage that
#                fails still says how long it ran
stage_end() {
  if [ -n "${stage_name:-}" ]; then
    echo "== ${stage_name}: $((SECONDS - stage_started)) s =="
    stage_name=
  fi
}
stage() {
  stage_end
  stage_name=$1
  stage_started=$SECONDS
  echo "== $1 =="
}
trap stage_end EXIT
