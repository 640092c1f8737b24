#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer (JUCE's modules instrumented too) in
# build/tsan and runs the tests in which threads meet: the window painting
# and ticking while workers assign sounds and an audio thread renders, edits
# landing with and without audio, the edit version, the crate loads, the
# background pool, its strands and the roads on it (pad loads, The Vexa's
# requests, the library's index load, its destruction while it reads, writes
# and folder scans, its saves from two processes at once and while another
# holds its documents, what the window lists of those saves, the insert rack's
# plug-in list read and scan, and the rack destroyed on a host's thread while
# the message thread loads its insert, a host waiting for its restored
# inserts (and an offline block waiting for them under the render lock
# while their loads swap them in, and every wait for a restore ending at
# its limit while a load runs), and what waits for its plug-ins let in
# while an audio thread renders; any owner going off the message thread
# while its call runs there), the sample editor's edits while it plays, the
# capture reading the prepared rate while the host prepares again, the fonts
# listed by a job of the pool before the instrument's window, the pool's
# threads ended when the last instrument goes and started again, the pads drawn
# ahead by the pool's threads (and a window closed while they draw), a host
# restore told to the open window, an edited editor sound written on a job
# while the host saves and restores, a host restore on its own thread shown
# on the open sample page, children forked while other threads
# allocate, and the claim of a file answering another process's asks on a
# thread of its own. Any report fails the run.
#
#   tools/tsan.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/tsan}
jobs=${BK_JOBS:-3}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBK_TSAN=ON -DBK_BUILD_TESTS=ON -DBK_BUILD_BENCH=OFF -DBK_BUILD_PLUGIN=OFF
cmake --build "$build" -j "$jobs" --target bk_base_tests bk_model_tests bk_library_tests bk_engine_tests bk_processor_tests bk_editor_tests

export TSAN_OPTIONS="suppressions=$root/tests/editor/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1"

engine='InsertRackTest.TheCachedListIsReadOnTheBackgroundPool:InsertRackTest.DestroyingTheRackStopsARunningScan:InsertRackTest.ARackDestroyedOnAnotherThreadWaitsForTheLoadRunningOnTheMessageThread:InsertRackTest.ARackDestroyedOnAnotherThreadLetsItsPlugInsGoOnTheMessageThread:InsertRackTest.PendingChangesGoInOnlyWhereNoBlockCanRunThePlugIn:InsertRackTest.AWaitForRestoredSlotsReturnsOnceEachRunsOrIsKeptWithItsReason:InsertRackTest.AnOfflineBlockWaitingUnderTheRenderLockLetsTheRestoredSlotsIn:InsertRackTest.AWaitForARestoreEndsAtItsLimitWhileALoadRunsAndTheLimitHoldsForEveryWaitForIt'
processor='ThreadsTest.*:EditLandingTest.*:EditVersionTest.*:StateEditsTest.*:*/MelNamedBankTest.*:CrateLoadTest.*:BackgroundJobs.*:ProcessorLearn.*:EditorAudio.*:KeptEdits.*'
editor='WindowThreadsTest.*:FontWarmUpTest.*:InstrumentsInProcess.*:*/EditsShownTest.*:PadLoadTest.*:RestoreProblemShown.*:SamplePageFollows.*:PadGridTest.*Ahead*:PaintAheadTest.*:SharedLibraryShown.*'
base='WorkerPool.*:Strand.*:*Lifeline*:FirstInstance.*'
model='ForkedChild.*'
library='AIClient*:LibraryDocuments.*:SharedLibrary.*:BusyLibrary.*:IndexReading.*:*Scan*:Search.SearchesRunWhileRecordsAreAdded'

status=0
"$build/tests/bk_base_tests" --gtest_filter="$base" || status=$?
"$build/tests/bk_model_tests" --gtest_filter="$model" || status=$?
"$build/tests/bk_library_tests" --gtest_filter="$library" || status=$?
"$build/tests/bk_engine_tests" --gtest_filter="$engine" || status=$?
"$build/tests/bk_processor_tests" --gtest_filter="$processor" || status=$?
xvfb-run -a --server-args="-screen 0 1920x1080x24" \
    "$build/tests/bk_editor_tests" --gtest_filter="$editor" || status=$?

if [ "$status" -ne 0 ]; then
    echo "tsan: failed (exit $status; 66 means ThreadSanitizer reported)" >&2
fi
exit "$status"
