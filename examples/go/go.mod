// SPDX-License-Identifier: Apache-2.0
module ormvale.example/host

go 1.19
