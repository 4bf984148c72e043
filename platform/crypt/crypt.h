// The certificate services in one include.
#pragma once

#include "platform/crypt/blobs.h"
#include "platform/crypt/certificate/certificate_context.h"
#include "platform/crypt/certificate/certificate_name.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/chain/chain.h"
#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/store/crl.h"
#include "platform/crypt/errors.h"
#include "platform/crypt/pkcs12/pfx.h"
#include "platform/crypt/handles.h"
