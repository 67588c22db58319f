// Where a connection goes: the host, then the port beside the user name, as
// the host editor and the advanced quick connect both ask for them.
export interface Address {
  host: string;
  port: string;
  username: string;
}

type OnField = (key: keyof Address) => (e: { target: { value: string } }) => void;

export function AddressFields({ values, field }: { values: Address; field: OnField }) {
  return (
    <>
      <input type="text" placeholder="host" required value={values.host} onChange={field("host")} spellCheck={false} />
      <div className="form-row">
        <input type="text" className="port-field" placeholder="port" value={values.port} onChange={field("port")} />
        <input
          type="text"
          placeholder="username"
          required
          value={values.username}
          onChange={field("username")}
          spellCheck={false}
        />
      </div>
    </>
  );
}
