#!/bin/sh
# A Slurm job array converting one picture tree in 16 parts.
#
#   sbatch --export=ALL,SRC=/nfs/photos,DEST=/nfs/vignettes,REPORTS=/nfs/reports vignettes.sh
#
# Every task converts part $SLURM_ARRAY_TASK_ID of 16, with as many jobs as
# the task has processors and half its memory for the pictures in flight
# (veloximag-cli reads SLURM_CPUS_PER_TASK and SLURM_MEM_PER_NODE itself).
# The number of parts is written here, not taken from the array: a task
# submitted again alone (sbatch --array=5 ... vignettes.sh) still converts
# part 5 of 16, and --skip-existing lets it start where it stopped.
#SBATCH --job-name=vignettes
#SBATCH --array=0-15
#SBATCH --cpus-per-task=8
#SBATCH --mem=8G
#SBATCH --time=02:00:00
#SBATCH --requeue
PARTS=${PARTS:-16}
exec veloximag-cli batch -R --skip-existing --quiet \
  --shard "$SLURM_ARRAY_TASK_ID/$PARTS" \
  --report "$REPORTS/shard-$SLURM_ARRAY_TASK_ID-${SLURM_JOB_ID:-0}.jsonl" "$SRC" "$DEST"
