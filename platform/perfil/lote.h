// A batch of profile-store writes that stand or fall together: the calling
// thread's writes between PerfilLoteAbre and PerfilLoteConfirma are one
// transaction, and PerfilLoteDeshace (or the end of the process) leaves the
// store as it was. A door that applies several operations as one request
// (perfcfg's -E/-I options) runs them inside a batch.
#pragma once

// Starts the batch (BEGIN IMMEDIATE on the thread's connection). False when
// the store cannot be opened or a batch is already open.
bool PerfilLoteAbre();
// Makes every write of the batch durable; false when the commit failed (the
// batch is then undone).
bool PerfilLoteConfirma();
// Undoes every write of the batch.
void PerfilLoteDeshace();
