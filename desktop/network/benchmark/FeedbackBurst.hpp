#pragma once
/// The feedback case of the load benchmark: a game sets rumble on one phone's
/// virtual controller as fast as one thread can, while the phone reads its
/// TCP stream all the time.
///
///   auto burst = measureFeedbackBurst(route, 100'000);  // the route's phone 0
///   std::printf("%.1f ms\n", burst.newestFrameMilliseconds);
///
/// Thread-safety: one burst at a time on a route.

#include "desktop/network/benchmark/KestrovaRoute.hpp"

struct FeedbackBurst {
    int notifications = 0;
    /// Peak resident memory over the burst, above the resident memory before it.
    double peakGrowthMegabytes = 0;
    /// The process's CPU time from the first notification until the newest
    /// frame arrived, the phone's reading thread left out.
    double cpuSeconds = 0;
    /// From the last notification until the phone had its frame.
    double newestFrameMilliseconds = 0;
    /// Frames the phone read: newer frames replace those not yet sent.
    int framesRead = 0;
};

/// `notifications` feedback frames, numbered, through `XboxEmulator::sendFeedback`
/// to the connection of the route's first phone; returns once that phone has
/// read the last one. Raises `std::runtime_error` when it never arrives.
FeedbackBurst measureFeedbackBurst(KestrovaRoute& route, int notifications);
