# The tests that take 15 s or more in some flavour, each with about its seconds in the
# slowest one as its COST, so that ctest starts them first: from a fresh clone, with no
# times of an earlier run, it starts the others in the order they are declared, and a long
# test that started late would run on alone at the end. A COST set here wins over the time
# ctest measured; every other test keeps its measured time.
# Included by each directory after its tests are discovered; the names are as `ctest -N`
# lists them, those of another directory's tests are passed over, and a test renamed here
# only loses its head start.

# tests/station
set_tests_properties(StationTest.ADatabaseEraseAsLongAsTheDeviceMayTakeIsWaitedFor
                     PROPERTIES COST 75)
set_tests_properties(StationSlotTest.ADevicePulledWhileItsChildWaitsLeavesTheNextToARunOfItsOwn
                     PROPERTIES COST 15)

# tests/cli
set_tests_properties([=[Chains/RepeatBannerTest.EachDeviceGetsWhatTheModelItsBannerTellsTakes/AfterLostReply  # GetParam() = AfterLostReply]=]
                     [=[Chains/RepeatBannerTest.EachDeviceGetsWhatTheModelItsBannerTellsTakes/AfterUnplug  # GetParam() = AfterUnplug]=]
                     PROPERTIES COST 55)
set_tests_properties(ServiceBenchTest.RepeatChecksAndDescribesTheFilesAnewForEachDevice
                     PROPERTIES COST 35)
set_tests_properties(ServiceBenchTest.RepeatUpdatesDeviceAfterDeviceEachOnce
                     FwloadCommandTest.AnyNameIsHandedOverAsItsBytes
                     SignedSetTest.AGoodSetUpdatesTheDeviceAndARefusedOneSendsItNothing
                     PROPERTIES COST 24)
set_tests_properties(FwloadCommandTest.AStopSignalEndsTheRunAndNothingMoreReachesTheDevice
                     ServiceBenchTest.AFileReplacedAfterItsCheckIsSentAndRecordedAsChecked
                     ServiceBenchTest.AHistoryInTroubleNeverStopsOrChangesTheUpdate
                     ServiceBenchTest.ListSaysWhoHoldsABusyPort
                     PROPERTIES COST 18)

# tests/e2e
set_tests_properties(LinkTest.PlugCyclesLeaveNoPortObjectDescriptorOrThreadBehind
                     PROPERTIES COST 42)
set_tests_properties([=[Seeds/ChaosTest.AllFiveKindsEndByteExactOrInTheCleanFailureEnd/Seed3  # GetParam() = 3]=]
                     [=[Seeds/ChaosTest.AllFiveKindsEndByteExactOrInTheCleanFailureEnd/Seed27  # GetParam() = 27]=]
                     [=[Seeds/ChaosTest.AllFiveKindsEndByteExactOrInTheCleanFailureEnd/Seed31  # GetParam() = 31]=]
                     [=[Seeds/ChaosTest.AllFiveKindsEndByteExactOrInTheCleanFailureEnd/Seed265  # GetParam() = 265]=]
                     HurryTest.PressWhileAKeepAliveAnswerIsOnItsWayStartsOneRunAndTheNextRunSucceeds
                     RunTest.AllFiveTickedKindsAreSentInOrderInOneRun
                     PROPERTIES COST 18)
set_tests_properties([=[Banners/ModelTest.KindsFollowTheModelTheDeviceTellsWhateverPiecesItsBannerComesIn/AfterLostReplyWhole  # GetParam() = Whole]=]
                     [=[Banners/ModelTest.KindsFollowTheModelTheDeviceTellsWhateverPiecesItsBannerComesIn/AfterLostReplyCutBeforeTheModel  # GetParam() = CutBeforeTheModel]=]
                     [=[Banners/ModelTest.KindsFollowTheModelTheDeviceTellsWhateverPiecesItsBannerComesIn/AfterLostReplyCutInsideTheModel  # GetParam() = CutInsideTheModel]=]
                     [=[Banners/ModelTest.KindsFollowTheModelTheDeviceTellsWhateverPiecesItsBannerComesIn/AfterUnplugFirstRestLost  # GetParam() = FirstRestLost]=]
                     PROPERTIES COST 15)
