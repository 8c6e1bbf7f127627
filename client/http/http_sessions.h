// The HTTP sessions of the process, from their begin to their end, and the
// threads that log in for Client.async_login, so that the interpreter's exit
// can stop them all: a pull thread must not hand a reply to Python once the
// interpreter is finalising, and a login under way holds its Client.
#pragma once

#include <functional>
#include <memory>

class HttpContext;

// Enrols a session before its begin. False once StopHttpSessions has run:
// no session begins after it.
bool EnrolHttpSession(const std::shared_ptr<HttpContext>& session);
// Forgets a session that has stopped.
void LeaveHttpSessions(const HttpContext* session);
// Runs `work` on a thread of its own, named "http login", which
// StopHttpSessions waits for. False, with `work` dropped unrun on the
// calling thread, once StopHttpSessions has run or when the system refused
// a thread. Nothing may leave `work`.
bool RunHttpLoginThread(std::function<void()> work);
// Stops every enrolled session (no "end" is sent) and joins their threads,
// then waits for the login threads, which the stops have cut short; once.
// Later enrolments and login threads are refused. Detached from Python.
void StopHttpSessions();
// In a forked child's only thread: starts a list of the child's own, so
// that its exit waits for none of the parent's sessions and login threads.
void ForgetHttpSessionsInChild() noexcept;
