#pragma once
// Clang's thread-safety attributes: which mutex guards which data, and which functions must be
// called with it held or without it. Clang checks them with -Wthread-safety (the
// VELLORA_THREAD_SAFETY build); other compilers see nothing.
#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(guarded_by)
#define VELLORA_THREAD_ANNOTATION(x) __attribute__((x))
#endif
#endif
#ifndef VELLORA_THREAD_ANNOTATION
#define VELLORA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VELLORA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VELLORA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VELLORA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VELLORA_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VELLORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VELLORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VELLORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELLORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELLORA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VELLORA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VELLORA_THREAD_ANNOTATION(no_thread_safety_analysis)
