// The account session token, one text shared by the remote engine client and the website
// client; the account store sets it, empty when logged out.

let token = ''

export function setAuthToken(value: string | null | undefined): void {
  token = value ?? ''
}

export function authToken(): string {
  return token
}
