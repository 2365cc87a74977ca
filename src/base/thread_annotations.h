#pragma once

// Clang's thread-safety analysis (-Wthread-safety): which mutex guards which member, and
// which functions must or must not hold it. Under any other compiler the marks are nothing.

#if defined(__clang__)
#define LANJIAN_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define LANJIAN_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(name) LANJIAN_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY LANJIAN_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(mutex) LANJIAN_THREAD_ATTRIBUTE(guarded_by(mutex))
#define PT_GUARDED_BY(mutex) LANJIAN_THREAD_ATTRIBUTE(pt_guarded_by(mutex))
#define REQUIRES(...) LANJIAN_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) LANJIAN_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) LANJIAN_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) LANJIAN_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) LANJIAN_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) LANJIAN_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS LANJIAN_THREAD_ATTRIBUTE(no_thread_safety_analysis)
