/*
 * Wraps clang's thread-safety attributes in macros placed on types, fields and functions. Under
 * clang each one expands to __attribute__((...)); other compilers expand it to nothing, so the
 * same annotated code builds with either.
 */
#pragma once
// Clang's thread-safety attributes, so lock rules are checked at compile time
// (-Wthread-safety). Other compilers see nothing.

#if defined(__clang__)
#define PELMARIK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define PELMARIK_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) PELMARIK_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY PELMARIK_THREAD_ATTRIBUTE(scoped_lockable)
// The field may be read or written only while the named capability is held.
#define GUARDED_BY(x) PELMARIK_THREAD_ATTRIBUTE(guarded_by(x))
// Guards the data a pointer points to, not the pointer itself.
#define PT_GUARDED_BY(x) PELMARIK_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) PELMARIK_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) PELMARIK_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) PELMARIK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) PELMARIK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PELMARIK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) PELMARIK_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// The caller must not already hold the lock, as SerialQueue's public methods declare.
#define EXCLUDES(...) PELMARIK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) PELMARIK_THREAD_ATTRIBUTE(assert_capability(x))
#define RETURN_CAPABILITY(x) PELMARIK_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS PELMARIK_THREAD_ATTRIBUTE(no_thread_safety_analysis)
