// The certificate services in one include.
#pragma once

#include "platform/crypt/blobs.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/certificate_name.h"
#include "platform/crypt/certificate_properties.h"
#include "platform/crypt/certificate_store.h"
#include "platform/crypt/errors.h"
#include "platform/crypt/handles.h"
