// DURedEzo_UserContext.h
// Context objects handed to asynchronous reply callbacks and directory-walk callbacks.
// A context is owned by std::shared_ptr<CppUserContext>; a callback recovers the concrete
// type with a dynamic cast (std::dynamic_pointer_cast or dynamic_cast on get()).
#pragma once

#include <utility>

namespace DURedEzo_RazirOvEVud {

// Polymorphic base of every callback context: a virtual destructor only.
class CppUserContext
{
public:
    CppUserContext() = default;
    CppUserContext(const CppUserContext&) = default;
    CppUserContext& operator=(const CppUserContext&) = default;
    virtual ~CppUserContext() = default;
};

// A context that holds one public value of T, copied (or moved) in at construction.
template <typename T>
class CppUserContext_SingleData : public CppUserContext
{
public:
    CppUserContext_SingleData() : mv_data() {}
    explicit CppUserContext_SingleData(const T& cr_data) : mv_data(cr_data) {}
    explicit CppUserContext_SingleData(T&& rr_data) : mv_data(std::move(rr_data)) {}
    ~CppUserContext_SingleData() override = default;

    T mv_data;
};

} // namespace DURedEzo_RazirOvEVud
